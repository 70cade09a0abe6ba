#pragma once

#include "Models/OrganizationSettingLookups.h"
#include "Models/OrganizationSetting.h"
#include "VPN/BundlesStorageProtocol.h"
#include "VPN/VPNStatus.h"

#include "ClientAPISDK/ServerBundle.h"
#include "ClientAPISDK/ServerProtocol.h"
#include "ClientAPISDK/UserService.h"

#include "platform/concurrency/Clock.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace velmora {

// What the VPN is doing for the member right now, as the tray, the main window and the
// notifications show it. disconnecting, disconnected and connecting carry the gateway,
// server address and technology; connected also carries the member's preferred protocol
// when the state was computed and the public and in-tunnel addresses.
class AppState {
public:
    enum class Case { disconnecting, disconnected, connecting, connected, inactive, noNetwork };

    // disconnected, with nothing known.
    AppState() = default;

    static AppState disconnecting(std::optional<clientapi::ServerBundle> bundle = std::nullopt,
                                  std::optional<std::string> serverIp = std::nullopt,
                                  std::optional<clientapi::ServerProtocol> serverProtocol = std::nullopt);
    static AppState disconnected(std::optional<clientapi::ServerBundle> bundle = std::nullopt,
                                 std::optional<std::string> serverIp = std::nullopt,
                                 std::optional<clientapi::ServerProtocol> serverProtocol = std::nullopt);
    static AppState connecting(std::optional<clientapi::ServerBundle> bundle = std::nullopt,
                               std::optional<std::string> serverIp = std::nullopt,
                               std::optional<clientapi::ServerProtocol> serverProtocol = std::nullopt);
    static AppState connected(std::optional<clientapi::ServerBundle> bundle = std::nullopt,
                              std::optional<std::string> serverIp = std::nullopt,
                              std::optional<clientapi::ServerProtocol> serverProtocol = std::nullopt,
                              std::optional<clientapi::ServerProtocol> preferredProtocol = std::nullopt,
                              std::optional<std::string> publicIp = std::nullopt,
                              std::optional<std::string> internalIp = std::nullopt);
    static AppState inactive();
    static AppState noNetwork();

    // The state for a tunnel status; the host name is dropped, and invalid gives
    // disconnected with nothing (the given gateway discarded).
    AppState(const VPNStatus& vpnStatus, std::optional<clientapi::ServerBundle> bundle,
             std::optional<clientapi::ServerProtocol> preferredProtocol);

    // The state stored under "lastAppState" read back: none for an empty dictionary or a
    // value that is not an integer. "disconnecting" comes back without its gateway.
    static std::optional<AppState> fromLastAppStateDictionary(const nlohmann::json& dictionary,
                                                              BundlesStorageProtocol& serverBundlesStorage);

    Case kind() const { return kind_; }
    const std::optional<clientapi::ServerBundle>& bundle() const { return bundle_; }
    const std::optional<std::string>& serverIp() const { return serverIp_; }
    const std::optional<clientapi::ServerProtocol>& serverProtocol() const { return serverProtocol_; }
    const std::optional<clientapi::ServerProtocol>& preferredProtocol() const { return preferredProtocol_; }
    const std::optional<std::string>& publicIp() const { return publicIp_; }
    const std::optional<std::string>& internalIp() const { return internalIp_; }

    // Same case and every value of that case equal.
    bool operator==(const AppState& other) const;

    // The English status line written to the log.
    std::string statusDescription() const;

    // Only connected: the organization switches smart access on and the gateway says
    // whether it is a smart-access gateway.
    bool isSmartAccessConnection(const std::vector<OrganizationSetting>& organizationSettings) const;

    // One entry: the case's key and the gateway's id, or "NaN".
    nlohmann::json lastAppStateDictionary() const;

private:
    AppState(Case kind, std::optional<clientapi::ServerBundle> bundle, std::optional<std::string> serverIp,
             std::optional<clientapi::ServerProtocol> serverProtocol)
        : kind_(kind), bundle_(std::move(bundle)), serverIp_(std::move(serverIp)), serverProtocol_(serverProtocol) {}

    Case kind_ = Case::disconnected;
    std::optional<clientapi::ServerBundle> bundle_;
    std::optional<std::string> serverIp_;
    std::optional<clientapi::ServerProtocol> serverProtocol_;
    std::optional<clientapi::ServerProtocol> preferredProtocol_;
    std::optional<std::string> publicIp_;
    std::optional<std::string> internalIp_;
};

// A service is active unless it honours its expiry and that expiry is absent or not later than now.
bool isActive(const clientapi::UserService& service, platform::WallTime now = platform::Clock::shared()->now());

} // namespace velmora
