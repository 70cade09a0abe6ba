#pragma once

#include <string>
#include <vector>

namespace velmora {

// The action bar's texts: its menus (rebuilt when the language changes), the help
// centre's address and the values of the About dialog.
class ActionBarModel {
public:
    struct MenuItem {
        enum class Action { getHelp, activityLog, about, preferences, quit };
        std::string title;
        Action action;
        friend bool operator==(const MenuItem&, const MenuItem&) = default;
    };

    struct AboutValues {
        std::string applicationName;
        std::string applicationVersion;  // "Version " and the short version; empty without one
        std::string version;             // the build version; empty without one
        std::string credits;
    };

    static std::vector<MenuItem> helpMenu();
    static std::vector<MenuItem> actionMenu();
    static std::string helpURL();
    static AboutValues aboutValues(int year, const std::string& shortVersion, const std::string& buildVersion);
};

} // namespace velmora
