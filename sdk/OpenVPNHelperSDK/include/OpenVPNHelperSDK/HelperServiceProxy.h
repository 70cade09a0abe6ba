#pragma once

#include "OpenVPNHelperSDK/HelperErrorInfo.h"

#include <platform/concurrency/Clock.h>
#include <platform/ipc/IpcConnection.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace openvpnhelper {

// The application's side of the helper's operations: sends them over one link.
class HelperServiceProxy {
public:
    explicit HelperServiceProxy(platform::IpcConnectionPtr connection) : connection_(std::move(connection)) {}

    void state(std::function<void(std::int64_t)> reply);
    void connectionIdentifier(std::function<void(std::string)> reply);
    void connectionConnectedDate(std::function<void(std::optional<platform::WallTime>)> reply);
    void helperVersion(std::function<void(std::string)> reply);
    // `configText`, when given, travels with the request ("config"), so the helper need not
    // open the file at `configPath`.
    void connect(const std::string& identifier, const std::string& resourcesPath, const std::string& configPath,
                 const std::vector<std::string>& dns, const std::string& username, const std::optional<std::string>& password,
                 std::function<void(HelperErrorInfo)> reply, const std::optional<std::string>& configText = std::nullopt);
    void disconnect();

    const platform::IpcConnectionPtr& connection() const { return connection_; }

private:
    platform::IpcConnectionPtr connection_;
};

} // namespace openvpnhelper
