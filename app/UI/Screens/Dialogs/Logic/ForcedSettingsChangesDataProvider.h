#pragma once

#include "Sync/ForcedOrganizationSetting.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmora {

// The rows of the window that tells the member which forced settings the organization
// switched on or off: a header, a titled section and its list per non-empty side, and the
// button row. Texts are looked up when the rows are made; icons are image names.
class ForcedSettingsChangesDataProvider {
public:
    struct Changelog {
        std::string title;
        std::string message;  // may mark words with <b>: they show in full white
        std::optional<std::string> icon;

        friend bool operator==(const Changelog&, const Changelog&) = default;
    };

    struct Header {
        std::string title;
        std::string subtitle;
        friend bool operator==(const Header&, const Header&) = default;
    };
    struct Section {
        std::string title;
        std::string subtitle;
        friend bool operator==(const Section&, const Section&) = default;
    };
    struct ChangelogList {
        std::vector<Changelog> list;
        friend bool operator==(const ChangelogList&, const ChangelogList&) = default;
    };
    struct CloseButton {
        friend bool operator==(const CloseButton&, const CloseButton&) = default;
    };
    using ViewType = std::variant<Header, Section, ChangelogList, CloseButton>;

    explicit ForcedSettingsChangesDataProvider(OrganizationSettingsChange change) : change(std::move(change)) {}

    const OrganizationSettingsChange change;

    std::vector<ViewType> items() const;

    // One setting's entry, with its enabled or disabled message.
    static Changelog changelog(ForcedOrganizationSetting setting, bool enabled);
    // The image name of a setting's icon.
    static std::string iconName(ForcedOrganizationSetting setting);
};

} // namespace velmora
