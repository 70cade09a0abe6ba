#pragma once

#include "UI/Screens/Preferences/PreferencesScreensFactory.h"

#include <map>

namespace velmora {

class CoreFactory;

// The Auto-connect, VPN protocol and Smart access tabs over the application core, as the
// preferences screens factory takes them.
std::map<PreferencesToolbarItem, PreferencesScreensFactory::ScreenMaker> makePreferencesTabMakers(CoreFactory& core);

} // namespace velmora
