/*
 * Converts a style's optional settings into text attributes, leaving unset whatever the style does
 * not give.
 */
#include "Common/Logic/LabelStyle.h"

namespace velmora {

TextAttributes applyLabelStyle(const LabelStyle& style) {
    TextAttributes attributes;
    attributes.font = style.font;
    if (style.color) {
        // An alpha without a colour has no effect, since it is read only here.
        attributes.foreground = style.alpha ? style.color->withAlpha(*style.alpha) : *style.color;
    }
    if (style.letterSpacing) {
        attributes.kerning = style.letterSpacing;
    }
    if (style.lineHeight) {
        attributes.paragraph = attributes.paragraph.value_or(ParagraphStyle{});
        attributes.paragraph->minimumLineHeight = style.lineHeight;
    }
    if (style.alignment) {
        // Keeps the paragraph the line height step may have made; a fresh one here would lose that
        // height.
        attributes.paragraph = attributes.paragraph.value_or(ParagraphStyle{});
        attributes.paragraph->alignment = style.alignment;
    }
    if (style.underline) {
        // Without a colour the underline follows the text colour the view draws with.
        attributes.underline = Underline{attributes.foreground.value_or(Color::black())};
    }
    return attributes;
}

} // namespace velmora
