#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The content of a settings screen as plain values: notices and groups of rows. A screen's
// data provider builds a list of these from the stored state; the settings stack turns the
// list into views (SettingsStackView::Item and ::GroupItem are these types). Closures are
// carried to the rows unchanged; rows never write a setting themselves.
namespace velmora::settings {

// How a toggle row shows its control: the toolkit's toggle button with a title, or a switch.
struct ToggleStyle {
    enum class Kind { button, switchControl };
    Kind kind = Kind::switchControl;
    std::string title; // the button's title; empty for a switch

    static ToggleStyle button(std::string title) { return {Kind::button, std::move(title)}; }
    static ToggleStyle switchStyle() { return {Kind::switchControl, {}}; }
    bool isButton() const { return kind == Kind::button; }
    friend bool operator==(const ToggleStyle&, const ToggleStyle&) = default;
};

// One row inside a group's box.
struct GroupItem {
    struct Title {
        std::string title;
    };
    struct Info {
        std::string message;
    };
    struct Toggle {
        std::optional<std::string> title;
        std::optional<std::string> description;
        ToggleStyle style;
        bool isOn = false;
        bool enabled = true;
        std::function<void(bool)> action;
    };
    struct Radio {
        std::optional<std::string> title;
        std::optional<std::string> description;
        bool isOn = false;
        bool enabled = true;
        std::function<void()> action;
    };
    struct Dropdown {
        std::string title;
        std::vector<std::string> items;
        std::string selectedItem;
        std::function<void(int)> onSelectionChange;
    };
    struct Separator {};

    std::variant<Title, Info, Toggle, Radio, Dropdown, Separator> value;

    static GroupItem title(std::string title) { return {Title{std::move(title)}}; }
    static GroupItem info(std::string message) { return {Info{std::move(message)}}; }
    static GroupItem toggle(std::optional<std::string> title, std::optional<std::string> description, ToggleStyle style,
                            bool isOn, bool enabled, std::function<void(bool)> action) {
        return {Toggle{std::move(title), std::move(description), std::move(style), isOn, enabled, std::move(action)}};
    }
    static GroupItem radio(std::optional<std::string> title, std::optional<std::string> description, bool isOn,
                           bool enabled, std::function<void()> action) {
        return {Radio{std::move(title), std::move(description), isOn, enabled, std::move(action)}};
    }
    static GroupItem dropdown(std::string title, std::vector<std::string> items, std::string selectedItem,
                              std::function<void(int)> onSelectionChange) {
        return {Dropdown{std::move(title), std::move(items), std::move(selectedItem), std::move(onSelectionChange)}};
    }
    static GroupItem separator() { return {Separator{}}; }

    template <typename Case>
    const Case* as() const {
        return std::get_if<Case>(&value);
    }
    template <typename Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
};

// One entry of the stack: a notice or a group of rows under an optional section title.
struct Item {
    struct Notification {
        std::string message;
    };
    struct Warning {
        std::string title;
        std::vector<std::string> body;
    };
    struct Group {
        std::optional<std::string> title;
        std::vector<GroupItem> items;
    };

    std::variant<Notification, Warning, Group> value;

    static Item notification(std::string message) { return {Notification{std::move(message)}}; }
    static Item warning(std::string title, std::vector<std::string> body) {
        return {Warning{std::move(title), std::move(body)}};
    }
    static Item group(std::optional<std::string> title, std::vector<GroupItem> items) {
        return {Group{std::move(title), std::move(items)}};
    }

    template <typename Case>
    const Case* as() const {
        return std::get_if<Case>(&value);
    }
    template <typename Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }
};

// A one-line reading of an item, closures left out (whether one is present is shown as
// "*"). Table tests compare lists through it.
std::string describe(const GroupItem& item);
std::string describe(const Item& item);
std::vector<std::string> describe(const std::vector<Item>& items);

// The first row of the list whose title is the text, if any (tests and screens that act on a
// row by its title).
const GroupItem* findRow(const std::vector<Item>& items, const std::string& title);

} // namespace velmora::settings
