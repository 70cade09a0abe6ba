#pragma once

#include "Helper.h"

#include <platform/ipc/IpcConnection.h>

#include <memory>

namespace openvpnhelper {

// The helper's one exported object as one accepted caller sees it: every operation goes
// to the shared Helper, and a connect carries the caller's kernel credentials (taken when
// it connected), so that a configuration file it names (when it sent no configuration
// text) is read with its rights.
//
// The OpenVPN a connect needs is started ahead, as soon as the caller is accepted and again
// after each disconnect, so a connect waits for no new process (Helper::prepareOpenVPN).
class CallerSession final : public OpenVPNHelperServiceConnection, public std::enable_shared_from_this<CallerSession> {
public:
    CallerSession(std::weak_ptr<Helper> helper, platform::PeerCredentials caller)
        : helper_(std::move(helper)), caller_(std::move(caller)) {}

    // Starts the OpenVPN for the next connect (on the helper's queue).
    void prepareConnect();

    std::int64_t state() override;
    std::string connectionIdentifier() override;
    void connectionConnectedDate(std::function<void(std::optional<platform::WallTime>)> reply) override;
    void helperVersion(std::function<void(std::string)> reply) override;
    void connect(const std::string& identifier, const std::string& resourcesPath, const std::string& configPath,
                 const std::optional<std::string>& configText, const std::vector<std::string>& dns, const std::string& username,
                 const std::optional<std::string>& password, std::function<void(HelperErrorInfo)> reply) override;
    void disconnect() override;

private:
    std::weak_ptr<Helper> helper_;
    platform::PeerCredentials caller_;
};

} // namespace openvpnhelper
