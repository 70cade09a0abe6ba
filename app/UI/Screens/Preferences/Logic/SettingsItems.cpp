/*
 * Renders settings lists as text and looks up a row by its title. Describing a list describes each
 * item in turn; a group in it describes its own rows through the row overload and joins the
 * results on the same line, so a list yields one string per item however many rows it holds.
 * Nothing here keeps state or runs a row's closure.
 */
#include "UI/Screens/Preferences/Logic/SettingsItems.h"

namespace velmora::settings {

namespace {

// An absent value reads as a bare dash and a present one is quoted, so a missing title and an
// empty one ("") stay distinguishable.
std::string text(const std::optional<std::string>& value) {
    return value ? "\"" + *value + "\"" : "-";
}

std::string flag(bool value, const char* on, const char* off) {
    return value ? on : off;
}

} // namespace

// The visitor needs an overload for each alternative of the variant: a new kind of row does not
// compile until it is given a reading here.
std::string describe(const GroupItem& item) {
    struct Visitor {
        std::string operator()(const GroupItem::Title& row) const { return "title \"" + row.title + "\""; }
        std::string operator()(const GroupItem::Info& row) const { return "info \"" + row.message + "\""; }
        // A switch titled Wi-Fi without a description, on, enabled and with an action reads:
        // toggle "Wi-Fi" - switch on enabled *.
        std::string operator()(const GroupItem::Toggle& row) const {
            std::string style = row.style.isButton() ? "button \"" + row.style.title + "\"" : "switch";
            return "toggle " + text(row.title) + " " + text(row.description) + " " + style + " " +
                   flag(row.isOn, "on", "off") + " " + flag(row.enabled, "enabled", "disabled") +
                   flag(static_cast<bool>(row.action), " *", "");
        }
        std::string operator()(const GroupItem::Radio& row) const {
            return "radio " + text(row.title) + " " + text(row.description) + " " + flag(row.isOn, "on", "off") + " " +
                   flag(row.enabled, "enabled", "disabled") + flag(static_cast<bool>(row.action), " *", "");
        }
        std::string operator()(const GroupItem::Dropdown& row) const {
            std::string list;
            for (const auto& entry : row.items) {
                // The bar goes in only once the list has text, so the items a and b read as [a|b].
                list += (list.empty() ? "" : "|") + entry;
            }
            return "dropdown \"" + row.title + "\" [" + list + "] \"" + row.selectedItem + "\"" +
                   flag(static_cast<bool>(row.onSelectionChange), " *", "");
        }
        std::string operator()(const GroupItem::Separator&) const { return "separator"; }
    };
    return std::visit(Visitor{}, item.value);
}

std::string describe(const Item& item) {
    struct Visitor {
        std::string operator()(const Item::Notification& entry) const { return "notification \"" + entry.message + "\""; }
        std::string operator()(const Item::Warning& entry) const {
            std::string body;
            for (const auto& line : entry.body) {
                body += (body.empty() ? "" : "|") + line;
            }
            return "warning \"" + entry.title + "\" [" + body + "]";
        }
        std::string operator()(const Item::Group& entry) const {
            std::string rows;
            for (const auto& row : entry.items) {
                // A row's reading is never empty, so an empty string here means that no row has
                // been added yet.
                rows += (rows.empty() ? "" : "; ") + describe(row);
            }
            return "group " + text(entry.title) + " {" + rows + "}";
        }
    };
    return std::visit(Visitor{}, item.value);
}

std::vector<std::string> describe(const std::vector<Item>& items) {
    std::vector<std::string> lines;
    lines.reserve(items.size());
    for (const auto& item : items) {
        lines.push_back(describe(item));
    }
    return lines;
}

// The pointer refers into the caller's list, so it is valid only while that list lives and is not
// changed. Title, info and separator rows are passed over, even when a title row carries the same
// text.
const GroupItem* findRow(const std::vector<Item>& items, const std::string& title) {
    for (const auto& item : items) {
        const auto* group = item.as<Item::Group>();
        if (group == nullptr) continue;
        for (const auto& row : group->items) {
            // A row holds one alternative, so at most one of these casts succeeds. The pointer
            // stays null for rows without an optional title, and an absent title equals no text,
            // not even an empty one.
            const std::optional<std::string>* rowTitle = nullptr;
            if (const auto* toggle = row.as<GroupItem::Toggle>()) rowTitle = &toggle->title;
            if (const auto* radio = row.as<GroupItem::Radio>()) rowTitle = &radio->title;
            if (rowTitle != nullptr && *rowTitle == title) return &row;
            if (const auto* dropdown = row.as<GroupItem::Dropdown>(); dropdown && dropdown->title == title) return &row;
        }
    }
    return nullptr;
}

} // namespace velmora::settings
