#pragma once

#include "Common/Logic/AttributedText.h"

#include <QString>
#include <QTextDocument>
#include <memory>

namespace velmora {

// Draws our styled runs with Qt's text layout: each run becomes a character format, so
// no run is ever parsed as markup. The HTML handed to a label is written by Qt from those
// formats, with the text escaped.
class AttributedTextRenderer {
public:
    static std::unique_ptr<QTextDocument> document(const AttributedText& text);
    static QString html(const AttributedText& text);
    // The alignment of the first run's paragraph, if any.
    static std::optional<TextAlignment> alignment(const AttributedText& text);
};

} // namespace velmora
