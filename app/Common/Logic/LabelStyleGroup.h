#pragma once

#include "Common/Logic/AttributedText.h"
#include "Common/Logic/LabelStyle.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

// A base style and tag-named styles, resolved into attributes. Renders marked-up text.
class RichTextStyle {
public:
    std::optional<TextAttributes> base;
    std::map<std::string, TextAttributes> tags;

    // The text's runs: the base style everywhere, each tagged span layered with its tag's
    // style (inner tags win); an unknown tag keeps its text in the surrounding style. Text
    // whose markup cannot be read comes back whole, markers included, with no attribute.
    AttributedText render(const std::string& text) const;
};

// The styles of a label: the whole text's and those of tagged spans ("b", "a" …).
class LabelStyleGroup {
public:
    LabelStylePtr normal;
    std::vector<std::pair<std::string, LabelStylePtr>> otherStyles;

    LabelStyleGroup() = default;
    explicit LabelStyleGroup(LabelStylePtr n, std::vector<std::pair<std::string, LabelStylePtr>> others = {})
        : normal(std::move(n)), otherStyles(std::move(others)) {}

    // Built afresh on every read; a tag registered twice takes its later style.
    RichTextStyle richTextStyle() const;

    AttributedText render(const std::string& text) const { return richTextStyle().render(text); }
    // Text from outside (a gateway's name, a host name, a service message) in the normal
    // style as it stands: never read as markup, so "<b>" in a name shows as typed.
    AttributedText renderLiteral(const std::string& text) const;
};

} // namespace velmora
