#pragma once

#include "Helper.h"

#include <platform/IpcConnection.h>

#include <memory>

namespace openvpnhelper {

// The helper's one exported object as one accepted caller sees it: every operation goes
// to the shared Helper, and a connect carries the caller's kernel credentials (taken when
// it connected), so that the configuration file it names is read with its rights.
class CallerSession final : public OpenVPNHelperServiceConnection {
public:
    CallerSession(std::weak_ptr<Helper> helper, platform::PeerCredentials caller)
        : helper_(std::move(helper)), caller_(std::move(caller)) {}

    std::int64_t state() override;
    std::string connectionIdentifier() override;
    void connectionConnectedDate(std::function<void(std::optional<platform::WallTime>)> reply) override;
    void helperVersion(std::function<void(std::string)> reply) override;
    void connect(const std::string& identifier, const std::string& resourcesPath, const std::string& configPath,
                 const std::vector<std::string>& dns, const std::string& username, const std::optional<std::string>& password,
                 std::function<void(HelperErrorInfo)> reply) override;
    void disconnect() override;

private:
    std::weak_ptr<Helper> helper_;
    platform::PeerCredentials caller_;
};

} // namespace openvpnhelper
