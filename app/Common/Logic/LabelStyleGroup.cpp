/*
 * Resolves label styles into attributes and lays them over the segments of parsed markup, one run
 * per segment. Literal text bypasses the parser.
 */
#include "Common/Logic/LabelStyleGroup.h"

#include "Common/Logic/StyledTextParser.h"

namespace velmora {

AttributedText RichTextStyle::render(const std::string& text) const {
    AttributedText result;
    auto segments = StyledTextParser::parse(text);
    if (!segments) {
        result.runs.push_back(TextRun{text, {}});
        return result;
    }
    for (const auto& segment : *segments) {
        // Every segment starts again from the base, so attributes of one span do not leak into the
        // next.
        TextAttributes attributes = base.value_or(TextAttributes{});
        for (const auto& tag : segment.tags) {
            if (auto found = tags.find(tag); found != tags.end()) {
                attributes = attributes.overriddenBy(found->second);
            }
        }
        result.runs.push_back(TextRun{segment.text, attributes});
    }
    return result;
}

AttributedText LabelStyleGroup::renderLiteral(const std::string& text) const {
    AttributedText result;
    if (text.empty()) return result;
    // Without a normal style the text still gets a run, with empty attributes.
    result.runs.push_back(TextRun{text, normal ? applyLabelStyle(*normal) : TextAttributes{}});
    return result;
}

RichTextStyle LabelStyleGroup::richTextStyle() const {
    RichTextStyle style;
    if (normal) {
        style.base = applyLabelStyle(*normal);
    }
    for (const auto& [tag, labelStyle] : otherStyles) {
        // Assigning, not inserting, lets a later duplicate win. A null style still registers its
        // tag, with empty attributes.
        style.tags[tag] = labelStyle ? applyLabelStyle(*labelStyle) : TextAttributes{};
    }
    return style;
}

} // namespace velmora
