#include "Common/Logic/DropdownMenuModel.h"

#include "Common/Logic/Graphemes.h"

namespace velmora {

std::string DropdownMenuModel::title(const std::string& name) {
    constexpr size_t kLongest = 30;
    if (graphemeClusters(name).size() > kLongest) {
        return prefixClusters(name, kLongest) + "\u2026";
    }
    return name;
}

std::vector<DropdownMenuEntry> DropdownMenuModel::entries(const std::vector<DropdownSection>& sections) {
    std::vector<DropdownMenuEntry> lines;
    for (const auto& section : sections) {
        switch (section.type) {
        case DropdownItemType::separator:
            lines.push_back(DropdownMenuEntry{DropdownMenuEntry::Kind::separator, {}, 0, false, {}});
            break;
        case DropdownItemType::header:
            if (section.items && !section.items->empty()) {
                lines.push_back(DropdownMenuEntry{DropdownMenuEntry::Kind::header, section.items->front().name, 0,
                                                  false, {}});
            }
            break;
        case DropdownItemType::other:
            if (section.items) {
                for (const auto& item : *section.items) {
                    lines.push_back(DropdownMenuEntry{DropdownMenuEntry::Kind::item, title(item.name), tag(item),
                                                      true, item});
                }
            }
            break;
        }
    }
    return lines;
}

std::optional<size_t> DropdownMenuModel::indexOfTag(const std::vector<DropdownMenuEntry>& entries, int64_t identifier) {
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].kind == DropdownMenuEntry::Kind::item && entries[i].tag == identifier) {
            return i;
        }
    }
    return std::nullopt;
}

} // namespace velmora
