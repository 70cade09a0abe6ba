#pragma once

#include "UI/Screens/Main/Logic/MainListRow.h"

#include <functional>
#include <vector>

namespace velmora {

// What the main screen shows: the device-posture check alone (with what to run when it
// finishes), or the list's rows; and whether the connection status panel is visible.
struct MainScreenContent {
    bool showsConnectionStatus = false;
    bool isPostureCheck = false;
    std::function<void()> onDidFinish;  // the posture check's completion
    std::vector<MainListRow> rows;
};

} // namespace velmora
