#include "Models/KillSwitchCoolDownPeriod.h"

namespace velmora {

double KillSwitchCoolDownPeriod::coolDownLength(int64_t pauseCount) {
    if (pauseCount < 0) return 10800;
    if (pauseCount <= 2) return 0;
    switch (pauseCount) {
    case 3: return 60;
    case 4: return 600;
    case 5: return 1800;
    case 6: return 3600;
    default: return 10800;
    }
}

double KillSwitchCoolDownPeriod::timeLeft() const {
    if (!timestamp) return 0;
    double elapsed = std::chrono::duration<double>(platform::Clock::shared()->now() - *timestamp).count();
    double left = coolDownLength(pauseCount) - elapsed;
    return left > 0 ? left : 0;
}

} // namespace velmora
