#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace openvpnhelper {

// The events the helper pushes to every connected application.
class OpenVPNHelperAppConnection {
public:
    static constexpr const char* stateChangedMethod = "stateChangedWithState:identifier:";
    static constexpr const char* failedToConnectMethod = "failedToConnect";
    static constexpr const char* dataUsageMethod = "dataUsageWithBytesIn:bytesOut:";
    static constexpr const char* assignIpMethod = "assignIpWithIp:identifier:";
    static constexpr const char* rawOutputMethod = "rawOutputWithOutput:";

    virtual ~OpenVPNHelperAppConnection() = default;

    virtual void stateChanged(std::int64_t state, const std::string& identifier) = 0;
    virtual void failedToConnect() = 0;
    virtual void dataUsage(std::int64_t bytesIn, std::int64_t bytesOut) = 0;
    virtual void assignIp(const std::string& ip, const std::string& identifier) = 0;
    virtual void rawOutput(const std::string& output) = 0;

    // Decodes one event of the link and calls the target; false when it is not one.
    static bool dispatch(OpenVPNHelperAppConnection& target, const std::string& method, const nlohmann::json& params);
};

} // namespace openvpnhelper
