#pragma once

#include "Common/Logic/TextAttributes.h"

#include <memory>
#include <optional>

namespace velmora {

// The look of a label's text. Shared by reference: one style may serve several groups.
class LabelStyle {
public:
    std::optional<Font> font;
    std::optional<Color> color;
    std::optional<double> alpha;         // replaces the alpha of color
    std::optional<double> letterSpacing; // points of kerning
    std::optional<double> lineHeight;    // minimum line height
    std::optional<TextAlignment> alignment;
    bool underline = false;

    LabelStyle() = default;
    LabelStyle(std::optional<Font> f, std::optional<Color> c, std::optional<TextAlignment> a = std::nullopt)
        : font(std::move(f)), color(c), alignment(a) {}

    static std::shared_ptr<LabelStyle> make(std::optional<Font> f, std::optional<Color> c,
                                            std::optional<TextAlignment> a = std::nullopt) {
        return std::make_shared<LabelStyle>(std::move(f), c, a);
    }
};

using LabelStylePtr = std::shared_ptr<LabelStyle>;

// The text attributes of a style, filled in a fixed order: font, colour (alpha applied),
// kerning, minimum line height, alignment, then an underline in the colour chosen before.
TextAttributes applyLabelStyle(const LabelStyle& style);

} // namespace velmora
