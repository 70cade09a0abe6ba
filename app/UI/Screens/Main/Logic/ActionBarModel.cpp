/*
 * Supplies the texts of the action bar and the About dialog from static methods without state. The
 * titles are looked up on each call, so calling a menu method again after a language change is
 * enough to get new ones.
 */
#include "UI/Screens/Main/Logic/ActionBarModel.h"

#include "Core/LocalizedString.h"
#include "Core/ServiceHosts.h"
#include "UI/Screens/Main/Logic/TextTemplate.h"

namespace velmora {

std::vector<ActionBarModel::MenuItem> ActionBarModel::helpMenu() {
    return {{localizedString("get_help"), MenuItem::Action::getHelp},
            {localizedString("activity_log"), MenuItem::Action::activityLog}};
}

std::vector<ActionBarModel::MenuItem> ActionBarModel::actionMenu() {
    return {{localizedString("about"), MenuItem::Action::about},
            {localizedString("preferences"), MenuItem::Action::preferences},
            {localizedString("quit"), MenuItem::Action::quit}};
}

std::string ActionBarModel::helpURL() {
    // Starting from a std::string makes + join the parts even where they are plain character
    // pointers.
    return std::string("https://") + ServiceHosts::helpHost + ServiceHosts::helpDocsPath;
}

ActionBarModel::AboutValues ActionBarModel::aboutValues(int year, const std::string& shortVersion,
                                                        const std::string& buildVersion) {
    AboutValues values;
    values.applicationName = "Velmora";
    values.applicationVersion = "Version " + shortVersion;
    // The build stays apart from the version text; AboutDialog adds it in brackets when there is
    // one.
    values.version = buildVersion;
    values.credits = formatTemplate(localizedString("credits_template"), {std::to_string(year)});
    return values;
}

} // namespace velmora
