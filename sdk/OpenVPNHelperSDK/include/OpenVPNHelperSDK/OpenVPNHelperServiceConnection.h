#pragma once

#include "OpenVPNHelperSDK/HelperErrorInfo.h"

#include <platform/concurrency/Clock.h>
#include <platform/ipc/IpcConnection.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace openvpnhelper {

// The operations the helper offers over its link. The method names on the wire are
// the ones below; replies are sent once.
class OpenVPNHelperServiceConnection {
public:
    static constexpr const char* stateMethod = "state";
    static constexpr const char* connectionIdentifierMethod = "connectionIdentifier";
    static constexpr const char* connectedDateMethod = "connectionConnectedDateWithCompletionHandler:";
    static constexpr const char* helperVersionMethod = "helperVersionWithCompletionHandler:";
    static constexpr const char* connectMethod = "connectWithIdentifier:resourcesPath:configPath:dns:username:password:withReply:";
    static constexpr const char* disconnectMethod = "disconnect";

    virtual ~OpenVPNHelperServiceConnection() = default;

    // The current session's driver state (1, disconnected, without a session).
    virtual std::int64_t state() = 0;
    // The current session's identifier (empty without a session).
    virtual std::string connectionIdentifier() = 0;
    virtual void connectionConnectedDate(std::function<void(std::optional<platform::WallTime>)> reply) = 0;
    virtual void helperVersion(std::function<void(std::string)> reply) = 0;
    // Replaces any session with a new one. The reply runs only when the start fails.
    // `configText`, when the application sent it ("config"), is the configuration file's
    // content as the application read it: the helper then reads no file at all.
    virtual void connect(const std::string& identifier, const std::string& resourcesPath, const std::string& configPath,
                         const std::optional<std::string>& configText, const std::vector<std::string>& dns,
                         const std::string& username, const std::optional<std::string>& password,
                         std::function<void(HelperErrorInfo)> reply) = 0;
    virtual void disconnect() = 0;

    // Decodes one message of the link and calls the target; false when the message is
    // not one of the operations or its parameters have the wrong types.
    static bool dispatch(OpenVPNHelperServiceConnection& target, const std::string& method, const nlohmann::json& params,
                         const platform::IpcConnection::Reply& reply);
};

} // namespace openvpnhelper
