#pragma once

#include "FerrowaveEngine/DnsConfigurator.h"
#include "platform/tunnels/NETunnelBackend.h"

#include <functional>
#include <memory>
#include <mutex>

namespace tunnelservice {

// A tunnel whose program leaves its DNS servers to the system (charon for IKEv2): once it is
// up, the servers it was given and carries become the system's resolvers, over
// systemd-resolved on the tunnel's device or in the resolver file, before anyone hears it is
// up; once it is down they are taken back before anyone hears that. Without it a member's
// lookups would go on to the LAN's resolver, around the tunnel (and into the kill switch's
// DNS block).
class DnsTunnelBackend final : public platform::NETunnelBackend, public std::enable_shared_from_this<DnsTunnelBackend> {
public:
    using ConfiguratorFactory = std::function<std::shared_ptr<ferrowave::engine::DnsConfigurator>()>;

    // Made shared (its reports reach it through a weak pointer).
    DnsTunnelBackend(std::shared_ptr<platform::NETunnelBackend> inner,
                     ConfiguratorFactory makeConfigurator = ferrowave::engine::DnsConfigurator::makeDefault);
    ~DnsTunnelBackend() override;

    void check(const platform::NEVPNProfile& profile) override { inner_->check(profile); }
    void setOwner(uid_t owner) override { inner_->setOwner(owner); }
    void start(const platform::NEVPNProfile& profile, StatusSink sink) override;
    void stop() override { inner_->stop(); }
    std::optional<std::string> virtualAddress() const override { return inner_->virtualAddress(); }
    Dns dns() const override { return inner_->dns(); }

private:
    // Gives the system the tunnel's servers (none: nothing to do); never throws.
    void apply();
    void restore();

    std::shared_ptr<platform::NETunnelBackend> inner_;
    ConfiguratorFactory makeConfigurator_;
    std::mutex mutex_;
    std::shared_ptr<ferrowave::engine::DnsConfigurator> applied_;
};

} // namespace tunnelservice
