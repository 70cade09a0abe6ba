#include "AlwaysOnVPNHelper/HelperSettings.h"

namespace alwayson {

platform::WallTime HelperSettings::pauseEnd() const {
    auto start = killSwitchPauseCreated.value_or(platform::fromSecondsSince1970(0));
    return start + std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(killSwitchPauseInterval));
}

} // namespace alwayson
