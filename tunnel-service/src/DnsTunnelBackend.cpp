/*
 * Ties the system's resolver settings to the status reports of an inner tunnel backend. A
 * connected report applies the servers that backend names, a disconnected one takes them back,
 * each before the caller's sink hears of it. The configurator in force is kept under the mutex,
 * and the destructor restores whatever is still applied.
 */
#include "DnsTunnelBackend.h"

#include "FerrowaveEngine/EngineError.h"
#include "platform/base/PlatformLog.h"

namespace tunnelservice {

DnsTunnelBackend::DnsTunnelBackend(std::shared_ptr<platform::NETunnelBackend> inner, ConfiguratorFactory makeConfigurator)
    : inner_(std::move(inner)), makeConfigurator_(std::move(makeConfigurator)) {}

DnsTunnelBackend::~DnsTunnelBackend() { restore(); }

void DnsTunnelBackend::start(const platform::NEVPNProfile& profile, StatusSink sink) {
    // The inner backend reports on its own threads, in order, and a late report may come
    // after this object went (its destructor took the servers back then).
    std::weak_ptr<DnsTunnelBackend> weak = weak_from_this();
    // The sink is called even when the weak pointer no longer locks, so a late report reaches the
    // caller without touching a destroyed object.
    inner_->start(profile, [weak, sink = std::move(sink)](platform::NEVPNStatus status, std::optional<platform::ErrorObject> error) {
        if (auto self = weak.lock()) {
            if (status == platform::NEVPNStatus::connected) self->apply();
            if (status == platform::NEVPNStatus::disconnected) self->restore();
        }
        if (sink) sink(status, std::move(error));
    });
}

void DnsTunnelBackend::apply() {
    const auto dns = inner_->dns();
    std::lock_guard lock(mutex_);
    // A second connected report with no disconnect between first undoes the earlier settings, so
    // two sets never overlap.
    if (applied_) {
        applied_->restore();
        applied_.reset();
    }
    if (dns.servers.empty()) return;
    ferrowave::engine::DnsConfigurator::Settings settings;
    settings.interfaceName = dns.device;
    settings.routesAllTraffic = dns.routesAllTraffic;
    for (const auto& server : dns.servers) {
        if (auto address = ferrowave::engine::IpAddress::parse(server)) settings.servers.push_back(*address);
    }
    if (settings.servers.empty()) return;
    auto configurator = makeConfigurator_ ? makeConfigurator_() : nullptr;
    if (!configurator) return;
    try {
        configurator->apply(settings);
        // Kept only after apply() returned, so restore() has nothing to undo after a failure; the
        // connected report still goes on.
        applied_ = std::move(configurator);
        platform::PlatformLog::info("[TunnelService] the tunnel's DNS servers are set (" + std::to_string(settings.servers.size()) +
                                    ")");
    } catch (const std::exception& e) {
        platform::PlatformLog::error(std::string("[TunnelService] the tunnel's DNS servers could not be set: ") + e.what());
    }
}

void DnsTunnelBackend::restore() {
    std::lock_guard lock(mutex_);
    if (!applied_) return;
    applied_->restore();
    applied_.reset();
}

} // namespace tunnelservice
