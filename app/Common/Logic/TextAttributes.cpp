#include "Common/Logic/TextAttributes.h"

namespace velmora {

namespace {
template <typename T>
void take(std::optional<T>& into, const std::optional<T>& from) {
    if (from) {
        into = from;
    }
}
} // namespace

TextAttributes TextAttributes::overriddenBy(const TextAttributes& other) const {
    TextAttributes result = *this;
    take(result.font, other.font);
    take(result.foreground, other.foreground);
    take(result.background, other.background);
    take(result.kerning, other.kerning);
    take(result.underline, other.underline);
    if (other.paragraph) {
        // Paragraphs merge member by member: a bold span keeps the base alignment.
        ParagraphStyle merged = result.paragraph.value_or(ParagraphStyle{});
        take(merged.alignment, other.paragraph->alignment);
        take(merged.minimumLineHeight, other.paragraph->minimumLineHeight);
        take(merged.maximumLineHeight, other.paragraph->maximumLineHeight);
        take(merged.firstLineHeadIndent, other.paragraph->firstLineHeadIndent);
        take(merged.lineBreakMode, other.paragraph->lineBreakMode);
        result.paragraph = merged;
    }
    return result;
}

} // namespace velmora
