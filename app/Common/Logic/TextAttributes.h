#pragma once

#include "Common/Logic/Color.h"
#include "Common/Logic/Font.h"

#include <optional>

namespace velmora {

enum class TextAlignment { left, center, right, justified, natural };
enum class LineBreakMode { wordWrapping, charWrapping, clipping, truncatingHead, truncatingTail, truncatingMiddle };

// The paragraph part of a text style; every member is optional so that styles can be
// layered (a tag's style only overrides what it sets).
struct ParagraphStyle {
    std::optional<TextAlignment> alignment;
    std::optional<double> minimumLineHeight;
    std::optional<double> maximumLineHeight;
    std::optional<double> firstLineHeadIndent;
    std::optional<LineBreakMode> lineBreakMode;

    bool empty() const {
        return !alignment && !minimumLineHeight && !maximumLineHeight && !firstLineHeadIndent && !lineBreakMode;
    }
    friend bool operator==(const ParagraphStyle&, const ParagraphStyle&) = default;
};

struct Underline {
    Color color; // drawn in this colour, single line
    friend bool operator==(const Underline&, const Underline&) = default;
};

// The attributes of a run of text: what a view needs to draw it. Unset members mean
// "not set by this style", so layering two styles is a member-wise override.
struct TextAttributes {
    std::optional<Font> font;
    std::optional<Color> foreground;
    std::optional<Color> background;
    std::optional<double> kerning; // points
    std::optional<ParagraphStyle> paragraph;
    std::optional<Underline> underline;

    bool empty() const { return !font && !foreground && !background && !kerning && !paragraph && !underline; }

    // This style with every member that the other sets taken from the other.
    TextAttributes overriddenBy(const TextAttributes& other) const;

    friend bool operator==(const TextAttributes&, const TextAttributes&) = default;
};

} // namespace velmora
