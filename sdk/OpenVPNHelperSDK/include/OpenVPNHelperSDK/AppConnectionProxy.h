#pragma once

#include "OpenVPNHelperSDK/OpenVPNHelperAppConnection.h"

#include <platform/ipc/IpcConnection.h>

namespace openvpnhelper {

// The helper's side of an application's events: sends them over that application's link.
class AppConnectionProxy final : public OpenVPNHelperAppConnection {
public:
    explicit AppConnectionProxy(platform::IpcConnectionPtr connection) : connection_(std::move(connection)) {}

    void stateChanged(std::int64_t state, const std::string& identifier) override;
    void failedToConnect() override;
    void dataUsage(std::int64_t bytesIn, std::int64_t bytesOut) override;
    void assignIp(const std::string& ip, const std::string& identifier) override;
    void rawOutput(const std::string& output) override;

    const platform::IpcConnectionPtr& connection() const { return connection_; }

private:
    platform::IpcConnectionPtr connection_;
};

} // namespace openvpnhelper
