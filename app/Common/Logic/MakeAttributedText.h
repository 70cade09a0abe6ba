#pragma once

#include "Common/Logic/AttributedText.h"

#include <functional>
#include <optional>
#include <string>

namespace velmora {

// The line height of a font (ascender + |descender| + leading) as the drawing toolkit
// measures it. The UI library installs its measure at start; without one no maximum line
// height is set.
using FontLineHeightMeasure = std::function<double(const Font&)>;
void setFontLineHeightMeasure(FontLineHeightMeasure measure);

// Text with one set of attributes over all of it: the colour, a clear background and a
// paragraph with the alignment (and the indent when given); with a font also the font,
// the line-break mode and a maximum line height of the font's line height raised to the
// next whole point. An empty text gives no run at all.
AttributedText makeAttributedText(const Color& color, const std::optional<Font>& font, TextAlignment alignment,
                                  std::optional<double> firstLineHeadIndent, LineBreakMode lineBreakMode,
                                  const std::string& text);

// A text field's value without white space and line breaks at either end.
std::string trimmedTextFieldValue(const std::string& value);

} // namespace velmora
