#pragma once

#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// One entry of a dropdown: its key, its name and an optional image (the toolkit's image
// object, carried through untouched). Keys are 64-bit: a gateway's id is one.
struct DropdownItem {
    std::optional<int64_t> identifier;
    std::string name;
    std::any image;
};

enum class DropdownItemType { separator, header, other };

struct DropdownSection {
    DropdownItemType type;
    std::optional<std::vector<DropdownItem>> items;
};

// The menu lines a list of sections turns into.
struct DropdownMenuEntry {
    enum class Kind { separator, header, item };
    Kind kind;
    std::string title;
    int64_t tag = 0;
    bool enabled = true;
    DropdownItem item; // the entry picked, for items
};

class DropdownMenuModel {
public:
    // Names of 31 or more characters show their first 30 and "…".
    static std::string title(const std::string& name);
    // The menu tag of an entry: its identifier, or 0 without one.
    static int64_t tag(const DropdownItem& item) { return item.identifier.value_or(0); }
    // The lines of the sections, in order: a separator, a disabled header with the first
    // item's name (nothing without items), or one line per item.
    static std::vector<DropdownMenuEntry> entries(const std::vector<DropdownSection>& sections);
    // The first item line whose tag is the identifier (separators and headers are never chosen).
    static std::optional<size_t> indexOfTag(const std::vector<DropdownMenuEntry>& entries, int64_t identifier);
};

} // namespace velmora
