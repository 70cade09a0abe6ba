#pragma once

#include "ClientAPISDK/ServerBundle.h"
#include "ClientAPISDK/ServerProtocol.h"

#include <any>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace velmora {

// What the VPN does for the member right now, as the whole application sees it.
class AppState {
public:
    enum class Case { disconnecting, disconnected, connecting, connected, inactive, noNetwork };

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
    static AppState inactive() { return AppState(Case::inactive); }
    static AppState noNetwork() { return AppState(Case::noNetwork); }

    Case kind() const { return kind_; }
    const std::optional<clientapi::ServerBundle>& bundle() const { return bundle_; }
    const std::optional<std::string>& serverIp() const { return serverIp_; }
    const std::optional<clientapi::ServerProtocol>& serverProtocol() const { return serverProtocol_; }
    const std::optional<clientapi::ServerProtocol>& preferredProtocol() const { return preferredProtocol_; }
    const std::optional<std::string>& publicIp() const { return publicIp_; }
    const std::optional<std::string>& internalIp() const { return internalIp_; }

    // The English status line of the log.
    std::string statusDescription() const;
    // The "lastAppState" form: one entry naming the case, with the gateway's id or "NaN".
    nlohmann::json lastAppStateDictionary() const;

    friend bool operator==(const AppState&, const AppState&) = default;

private:
    explicit AppState(Case kind) : kind_(kind) {}
    Case kind_;
    std::optional<clientapi::ServerBundle> bundle_;
    std::optional<std::string> serverIp_;
    std::optional<clientapi::ServerProtocol> serverProtocol_;
    std::optional<clientapi::ServerProtocol> preferredProtocol_;
    std::optional<std::string> publicIp_;
    std::optional<std::string> internalIp_;
};

} // namespace velmora
