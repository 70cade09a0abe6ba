/*
 * Builds a one-line text of a manager state, with `<nil>` for an absent tag, date or error.
 */
#include "TunnelKit/VPNManagerState.h"

#include <cctype>
#include <ctime>

namespace tunnelkit {

std::string describeDate(platform::WallTime date) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm utc{};
    // The fields are UTC, which is why the format can end in a fixed +0000; gmtime_r fills the
    // local struct instead of a shared static one.
    gmtime_r(&seconds, &utc);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &utc);
    return buffer;
}

std::string VPNManagerState::description() const {
    std::string name = describe(vpnState);
    if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return name + "(tag: " + tag.value_or("<nil>") +
           ", connectedDate: " + (connectedDate ? describeDate(*connectedDate) : std::string("<nil>")) +
           ", error: " + (error ? error->localizedDescription : std::string("<nil>"));
}

} // namespace tunnelkit
