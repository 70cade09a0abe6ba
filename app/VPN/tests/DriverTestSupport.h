#pragma once

#include "VPN/FerrowaveKeysProvider.h"
#include "VPN/VPNConfig.h"
#include "VPN/VPNDriverProtocol.h"

#include "platform/storage/Keychain.h"
#include "platform/concurrency/RunLoop.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

// The facade's side of a driver: every report and failed attempt, in order.
class RecordingDriverDelegate final : public VPNDriverDelegate {
public:
    void driverDidChangeStatus(VPNDriverProtocol&, const VPNStatus& status) override {
        std::lock_guard lock(mutex_);
        statuses_.push_back(status);
    }
    void driverDidFailToConnect(VPNDriverProtocol&, std::optional<VPNError> error) override {
        std::lock_guard lock(mutex_);
        failures_.push_back(error);
    }
    std::vector<VPNStatus> statuses() const {
        std::lock_guard lock(mutex_);
        return statuses_;
    }
    std::vector<std::optional<VPNError>> failures() const {
        std::lock_guard lock(mutex_);
        return failures_;
    }
    size_t count(VPNStatus::Case kind) const {
        size_t n = 0;
        for (const auto& status : statuses()) n += status.kind() == kind;
        return n;
    }
    std::optional<VPNStatus> last() const {
        auto all = statuses();
        if (all.empty()) return std::nullopt;
        return all.back();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        statuses_.clear();
        failures_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<VPNStatus> statuses_;
    std::vector<std::optional<VPNError>> failures_;
};

// A key source that answers with a fixed key or fails.
class FixedKeysProvider final : public FerrowaveKeysProvider {
public:
    platform::Promise<std::string> privateKey() override {
        ++requests;
        if (key) return platform::Promise<std::string>::resolved(*key);
        return platform::Promise<std::string>::rejected(std::runtime_error("cooling down"));
    }
    std::optional<std::string> key;
    int requests = 0;
};

inline std::shared_ptr<platform::Keychain> credentialsKeychain() {
    return std::make_shared<platform::Keychain>("com.quillon.macos.crewvane.credentials");
}

// One attempt's configuration for the member "member" with the password in the keychain.
inline VPNConfig attemptConfig(clientapi::ServerProtocol protocol, std::string serverIp,
                               std::optional<std::string> serverPublicKey = std::nullopt,
                               std::optional<std::string> serverLocalIp = std::nullopt) {
    auto keychain = credentialsKeychain();
    if (!keychain->contains("member")) keychain->set("member", "secret");
    auto credentials = VPNCredentials::make(keychain, "member");
    return VPNConfig("gw1.example", std::move(serverIp), std::move(serverPublicKey), std::move(serverLocalIp), protocol,
                     *credentials, "42|" + clientapi::rawValue(protocol) + "|gw1.example",
                     OnDemandConfig(std::nullopt, false), std::nullopt, std::nullopt, std::nullopt);
}

} // namespace velmora::testing
