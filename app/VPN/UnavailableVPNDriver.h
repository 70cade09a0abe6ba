#pragma once

#include "VPN/VPNDriverProtocol.h"
#include "VPN/VPNStatus.h"

#include <memory>
#include <string>

namespace velmora {

// Stands in for a tunnel technology whose driver this program was started without: it is
// always disconnected, has no profile, and every attempt to create a profile or connect
// fails (on the main queue) with a reason that names the technology, so nothing pretends
// to connect.
class UnavailableVPNDriver final : public VPNDriverProtocol, public std::enable_shared_from_this<UnavailableVPNDriver> {
public:
    explicit UnavailableVPNDriver(std::string technology) : technology_(std::move(technology)) {}

    std::shared_ptr<VPNDriverDelegate> delegate() const override { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VPNDriverDelegate> delegate) override { delegate_ = std::move(delegate); }

    VPNStatus status() const override { return VPNStatus::disconnected(); }
    std::optional<std::string> profileName() const override { return std::nullopt; }

    void createProfile(const VPNConfig& config, std::function<void()> onSuccess, FailureCompletion onFailure) override;
    void connect(const VPNConfig& config) override;
    void disconnect(bool) override {}
    void isProfileSet(std::function<void(bool)> completion) override;
    void deletePassword() override {}
    void deleteProfile() override {}

    // "<technology> is not available in this build".
    std::string reason() const;

private:
    std::string technology_;
    std::weak_ptr<VPNDriverDelegate> delegate_;
};

} // namespace velmora
