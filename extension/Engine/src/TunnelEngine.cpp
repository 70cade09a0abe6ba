#include "FerrowaveEngine/TunnelEngine.h"

#include "FerrowaveEngine/CommandRunner.h"
#include "FerrowaveEngine/RouteManager.h"
#include "FerrowaveEngine/RoutePlan.h"
#include "FerrowaveEngine/UapiClient.h"
#include "FerrowaveEngine/WireGuardGoProcess.h"

#include <platform/concurrency/Clock.h>
#include <platform/concurrency/DispatchQueue.h>
#include <platform/storage/Folders.h>
#include <platform/tunnels/IdleTunnelDevice.h>
#include <platform/base/PlatformLog.h>

#include <net/if.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

namespace ferrowave::engine {

namespace {

std::atomic<unsigned> runtimeCounter{0};

// The program given, or the one of that name on the PATH.
std::optional<std::filesystem::path> locate(const std::filesystem::path& given, const char* name) {
    return CommandRunner::findExecutable(given.empty() ? std::string(name) : given.string());
}

std::filesystem::path require(const std::filesystem::path& given, const char* name) {
    const auto found = locate(given, name);
    if (!found) {
        throw EngineError(EngineErrorCode::engineUnavailable, std::string(name) + " is not installed");
    }
    return *found;
}

std::string freeInterfaceName() {
    for (int index = 0; index < 100; ++index) {
        auto name = "ferrowave" + std::to_string(index);
        if (::if_nametoindex(name.c_str()) == 0) {
            return name;
        }
    }
    throw EngineError(EngineErrorCode::engineUnavailable, "no free interface name for the tunnel");
}

} // namespace

struct TunnelEngine::Impl : std::enable_shared_from_this<TunnelEngine::Impl> {
    EngineOptions options;
    std::shared_ptr<DnsConfigurator> dns;
    std::optional<std::filesystem::path> wireguardGoFound; // looked up when the engine was made
    platform::QueuePtr queue = platform::DispatchQueue::makeSerial("ferrowave.engine");

    // Touched on the queue only.
    StatusCallback callback;
    std::unique_ptr<WireGuardGoProcess> process;
    std::unique_ptr<WireGuardGoProcess> prepared; // started by prepare(), not yet given settings
    std::string preparedName;
    // The prepared one's device while it is set aside (an idle prepare), until a connect's
    // prepare or the start gives it its name back.
    std::optional<platform::IdleTunnelDevice> preparedDevice;
    std::unique_ptr<RouteManager> routes;
    std::optional<EngineConfiguration> configuration;
    bool dnsTouched = false; // prepare() or apply() of the DNS configurator ran, or may have
    platform::Uptime configuredAt{};
    platform::Uptime interfaceUpAt{}; // when the interface went up, and the handshake started with it
    platform::Uptime startedAt{}; // where the set-up began, for the debug lines of its steps
    platform::WorkItemPtr pendingCheck;

    mutable std::mutex mutex; // guards the two below, which other threads read
    TunnelStatus status = TunnelStatus::disconnected;
    std::string interfaceName;

    void report(TunnelStatus next, const std::optional<EngineError>& error = std::nullopt) {
        {
            std::lock_guard lock(mutex);
            status = next;
        }
        if (error) {
            platform::PlatformLog::error(std::string("Ferrowave tunnel ") + toString(next) + ": " + error->what());
        } else {
            platform::PlatformLog::info(std::string("Ferrowave tunnel ") + toString(next));
        }
        if (callback) {
            callback(next, error);
        }
    }

    void startOnQueue(const EngineConfiguration& config) {
        if (process) {
            throw EngineError(EngineErrorCode::alreadyRunning, "the tunnel is already running");
        }
        configuration = config;
        report(TunnelStatus::connecting);
        try {
            setUp();
        } catch (const EngineError& error) {
            tearDown();
            report(TunnelStatus::disconnected, error);
            callback = nullptr;
            throw;
        }
        // The handshake often completes while routes and DNS are being set: look at once.
        scheduleCheck(std::chrono::milliseconds(0));
    }

    // "Ferrowave: <what> at 12.3 ms": how far into the connect a step ended.
    void step(const char* what) const {
        const std::chrono::duration<double, std::milli> since = platform::Clock::shared()->uptime() - startedAt;
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", since.count());
        platform::PlatformLog::debug(std::string("Ferrowave: ") + what + " at " + text + " ms");
    }

    // wireguard-go started for `name`, in a runtime folder of its own; throws EngineError.
    std::unique_ptr<WireGuardGoProcess> startWireGuardGo(const std::string& name) const {
        const auto wireguardGo = wireguardGoFound && ::access(wireguardGoFound->c_str(), X_OK) == 0
                                     ? *wireguardGoFound
                                     : require(options.wireguardGo, "wireguard-go");
        auto runtime = options.runtimeFolder;
        if (runtime.empty()) {
            runtime = platform::Folders::runtime() /
                      ("ferrowave-" + std::to_string(::getpid()) + "-" + std::to_string(runtimeCounter++));
        }
        WireGuardGoProcess::Options processOptions;
        processOptions.executable = wireguardGo;
        processOptions.interfaceName = name;
        processOptions.runtimeFolder = runtime;
        processOptions.logLevel = options.engineLogLevel;
        auto started = std::make_unique<WireGuardGoProcess>(processOptions);
        started->start();
        return started;
    }

    void prepareOnQueue(bool idle) {
        if (process) {
            return;
        }
        if (!prepared) {
            try {
                auto name = options.interfaceName.empty() ? freeInterfaceName() : options.interfaceName;
                prepared = startWireGuardGo(name);
                preparedName = std::move(name);
            } catch (const EngineError& error) {
                platform::PlatformLog::error(std::string("Ferrowave: wireguard-go could not be started ahead: ") +
                                             error.what());
                return;
            }
        }
        if (idle && !preparedDevice) {
            // Nothing connects yet: once wireguard-go answers (its device made), the device is
            // set aside; a connect's prepare gives it back while the connect is on its way.
            try {
                UapiClient(prepared->socketPath(), options.socketTimeout).get();
                preparedDevice = platform::IdleTunnelDevice::setAside(preparedName);
            } catch (const EngineError& error) {
                platform::PlatformLog::error(std::string("Ferrowave: wireguard-go started ahead does not answer: ") +
                                             error.what());
            }
        } else if (!idle) {
            takePreparedDevice();
        }
    }

    // The prepared device's own name back, if it was set aside; false when that failed (the
    // device is then of no use under the name wireguard-go knows it by).
    bool takePreparedDevice() {
        if (!preparedDevice) {
            return true;
        }
        const bool back = preparedDevice->restore(false);
        preparedDevice.reset();
        if (!back) {
            platform::PlatformLog::error("Ferrowave: the device of wireguard-go started ahead did not get its name " +
                                         preparedName + " back");
        }
        return back;
    }

    // Takes down wireguard-go started ahead that no start took.
    void dropPrepared() {
        if (!prepared) {
            return;
        }
        if (!prepared->stop(options.stopGrace)) {
            platform::PlatformLog::error("Ferrowave: wireguard-go ignored SIGTERM and was killed");
        }
        prepared.reset();
        preparedName.clear();
        preparedDevice.reset();  // gone with wireguard-go
    }

    void setUp() {
        const auto& config = *configuration;
        startedAt = platform::Clock::shared()->uptime();
        // wireguard-go started ahead serves when it still runs; else one is started now.
        if (prepared && !prepared->isRunning()) {
            platform::PlatformLog::error("Ferrowave: wireguard-go started ahead had ended; starting another");
            dropPrepared();
        }
        // Set aside while it waited and no connect's prepare came: its name back first.
        if (prepared && !takePreparedDevice()) {
            dropPrepared();
        }
        const bool ahead = prepared != nullptr;
        const auto name = ahead ? preparedName
                                : (options.interfaceName.empty() ? freeInterfaceName() : options.interfaceName);
        {
            std::lock_guard lock(mutex);
            interfaceName = name;
        }
        if (ahead) {
            process = std::move(prepared);
            preparedName.clear();
        } else {
            process = startWireGuardGo(name);
        }
        step(ahead ? "wireguard-go started ahead taken" : "wireguard-go started");

        // The system's DNS settings are kept aside (a synced write, mostly a wait on the disk)
        // while wireguard-go takes its settings and the routes are set. Should a step throw, the
        // future's destructor lets the keeping end before the tear-down takes it back.
        DnsConfigurator::Settings dnsSettings;
        dnsSettings.interfaceName = name;
        dnsSettings.servers = config.dnsServers();
        dnsSettings.routesAllTraffic = config.routesAllTraffic();
        std::future<void> dnsKept;
        if (dns) {
            dnsTouched = true;
            dnsKept = std::async(std::launch::async, [dns = dns, dnsSettings] { dns->prepare(dnsSettings); });
        }

        // While wireguard-go gets ready: how the gateway is reached now, and what an engine
        // that died without stopping left behind.
        routes = std::make_unique<RouteManager>();
        RoutePlan::Settings settings;
        settings.interfaceName = name;
        settings.mtu = options.mtu;
        settings.table = options.routingTable;
        settings.rulePriority = options.rulePriority;
        settings.owner = options.owner;
        // The kernel lists its IPv6 addresses here whenever it has IPv6 at all.
        std::error_code noIpv6;
        settings.ipv6 = std::filesystem::exists("/proc/net/if_inet6", noIpv6);
        const auto plan = RoutePlan::make(config, settings, routes->currentRoute(config.gatewayAddress()));
        routes->clearLeftovers(plan);
        step("gateway route looked up, leftovers cleared");

        // The key goes over the control socket only; the text is wiped by set(). The answer
        // comes once wireguard-go is ready, its TUN device made.
        std::string lines = "private_key=" + config.privateKey().hex() + "\n" +
                            "fwmark=" + std::to_string(options.routingTable) + "\n" + "replace_peers=true\n" +
                            "public_key=" + config.gatewayPublicKey().hex() + "\n" +
                            "endpoint=" + config.endpointText() + "\n" +
                            "persistent_keepalive_interval=" + std::to_string(config.persistentKeepalive()) + "\n" +
                            "replace_allowed_ips=true\n";
        for (const auto& allowed : config.allowedIps()) {
            lines += "allowed_ip=" + allowed.network().toString() + "\n";
        }
        try {
            UapiClient(process->socketPath(), options.socketTimeout).set(lines);
        } catch (const EngineError& error) {
            if (process->isRunning()) {
                throw;
            }
            const auto tail = process->logTail();
            throw EngineError(EngineErrorCode::engineExited, "wireguard-go ended before it took its settings (" +
                                                                 process->endText() + ")" +
                                                                 (tail.empty() ? "" : ": " + tail));
        }

        step("wireguard-go took its settings");
        // The interface goes up first among these, and the handshake starts with it.
        interfaceUpAt = platform::Clock::shared()->uptime();
        routes->apply(plan);
        step("interface, routes and rules set");

        // Only now: lookups never go to the tunnel's servers before the routes carry them.
        if (dns) {
            dnsKept.get();
            dns->apply(dnsSettings);
        }
        configuredAt = platform::Clock::shared()->uptime();
        step("DNS set");
    }

    // Routes and DNS first, while the interface still exists; then the child, whose TUN
    // device (and with it the address) goes away when it ends.
    void tearDown() {
        if (pendingCheck) {
            pendingCheck->cancel();
            pendingCheck.reset();
        }
        if (dnsTouched && dns) {
            dns->restore();
        }
        dnsTouched = false;
        if (routes) {
            for (const auto& failure : routes->restore()) {
                platform::PlatformLog::error("Ferrowave: " + failure);
            }
            routes.reset();
        }
        if (process) {
            if (!process->stop(options.stopGrace)) {
                platform::PlatformLog::error("Ferrowave: wireguard-go ignored SIGTERM and was killed");
            }
            process.reset();
        }
        configuration.reset();
        std::lock_guard lock(mutex);
        interfaceName.clear();
    }

    void fail(const EngineError& error) {
        tearDown();
        report(TunnelStatus::disconnected, error);
        callback = nullptr;
    }

    void stopOnQueue() {
        dropPrepared();
        if (!process) {
            return;
        }
        report(TunnelStatus::disconnecting);
        tearDown();
        report(TunnelStatus::disconnected);
        callback = nullptr;
    }

    void scheduleCheck(std::chrono::milliseconds delay) {
        std::weak_ptr<Impl> weak = weak_from_this();
        pendingCheck = queue->asyncAfter(delay, [weak] {
            if (auto self = weak.lock()) {
                self->check();
            }
        });
    }

    // While connecting, the checks of the first milliseconds (one a millisecond) run here in a
    // row, the queue's thread sleeping between them: a scheduled check wakes the timer thread and
    // then this one, and a loaded machine delays each wake-up. Later checks are scheduled, so a
    // stop waits for at most that first stretch.
    void check() {
        pendingCheck.reset();
        for (int inRow = 1; checkOnce(); ++inRow) {
            if (inRow == 64) {  // bounded whatever the clock says; the rest scheduled
                scheduleCheck(options.connectingPollFirst);
                return;
            }
        }
    }

    // One check; true when the next one is due at once, after the short sleep it took.
    bool checkOnce() {
        if (!process) {
            return false;
        }
        if (!process->isRunning()) {
            const auto tail = process->logTail();
            fail(EngineError(EngineErrorCode::engineExited,
                             "wireguard-go ended unexpectedly" + (tail.empty() ? std::string() : ": " + tail)));
            return false;
        }
        UapiClient::Device device;
        try {
            device = UapiClient(process->socketPath()).get();
        } catch (const EngineError& error) {
            fail(error);
            return false;
        }
        const int64_t handshake = device.peers.empty() ? 0 : device.peers.front().lastHandshakeSeconds;
        const auto current = status;
        if (current == TunnelStatus::connecting) {
            if (handshake != 0) {
                step("first handshake seen");
                report(TunnelStatus::connected);
            } else if (platform::Clock::shared()->uptime() - configuredAt >= options.handshakeTimeout) {
                const auto seconds = std::chrono::duration<double>(options.handshakeTimeout).count();
                char text[32];
                std::snprintf(text, sizeof text, "%g", seconds);
                fail(EngineError(EngineErrorCode::handshakeTimedOut, "no handshake with the gateway " +
                                                                         configuration->endpointText() +
                                                                         " within " + text + " s"));
                return false;
            }
        } else if (handshake != 0) {
            const auto age = std::chrono::seconds(
                static_cast<int64_t>(platform::Clock::shared()->secondsSince1970()) - handshake);
            if (current == TunnelStatus::connected && age > options.staleHandshake) {
                report(TunnelStatus::reasserting);
            } else if (current == TunnelStatus::reasserting && age <= options.staleHandshake) {
                report(TunnelStatus::connected);
            }
        }
        if (status != TunnelStatus::connecting) {
            scheduleCheck(options.connectedPoll);
            return false;
        }
        const auto gap = connectingGap();
        if (gap <= options.connectingPollFirst) {
            std::this_thread::sleep_for(untilNextBeat(gap));
            return true;
        }
        scheduleCheck(gap);
        return false;
    }

    // The first checks come every `gap` counted from when the interface went up, as the
    // handshake does, not from whenever the check before ended: the first one waits for the
    // routes and rules set after the link, and the next need not wait a whole gap more.
    platform::Duration untilNextBeat(std::chrono::milliseconds gap) const {
        const auto now = platform::Clock::shared()->uptime();
        const auto beats = (now - interfaceUpAt) / gap + 1;
        return interfaceUpAt + beats * gap - now;
    }

    // While connecting, a check waits a sixteenth of the time waited so far: every
    // millisecond at first, when the answer of a near gateway comes, then less and less
    // often, up to connectingPoll, for a far or silent one.
    std::chrono::milliseconds connectingGap() const {
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(platform::Clock::shared()->uptime() - configuredAt);
        return std::clamp(waited / 16, options.connectingPollFirst, options.connectingPoll);
    }
};

TunnelEngine::TunnelEngine(EngineOptions options, std::shared_ptr<DnsConfigurator> dns)
    : impl_(std::make_shared<Impl>()) {
    impl_->options = std::move(options);
    impl_->dns = dns ? std::move(dns) : DnsConfigurator::makeDefault();
    // Where wireguard-go is: looked up now, not while a connect waits (it is looked up again
    // should it be gone by then).
    impl_->wireguardGoFound = locate(impl_->options.wireguardGo, "wireguard-go");
    // The queue's thread is made now: a prepare or start that comes later only wakes it.
    impl_->queue->async([] {});
}

TunnelEngine::~TunnelEngine() {
    try {
        stop();  // also takes down wireguard-go started ahead
    } catch (...) {
        // Taking down never throws; nothing to add in a destructor.
    }
}

void TunnelEngine::start(const EngineConfiguration& configuration, StatusCallback statusCallback) {
    std::exception_ptr failure;
    impl_->queue->sync([&] {
        try {
            if (impl_->process) {
                throw EngineError(EngineErrorCode::alreadyRunning, "the tunnel is already running");
            }
            impl_->callback = std::move(statusCallback);
            impl_->startOnQueue(configuration);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void TunnelEngine::prepare(bool idle) {
    impl_->queue->async([impl = impl_, idle] { impl->prepareOnQueue(idle); });
}

void TunnelEngine::place(std::string interfaceName, unsigned routingTable, unsigned rulePriority,
                        std::optional<uid_t> owner) {
    impl_->queue->async([impl = impl_, interfaceName = std::move(interfaceName), routingTable, rulePriority, owner] {
        impl->options.interfaceName = interfaceName;
        impl->options.routingTable = routingTable;
        impl->options.rulePriority = rulePriority;
        impl->options.owner = owner;
    });
}

void TunnelEngine::stop() {
    impl_->queue->sync([impl = impl_] { impl->stopOnQueue(); });
}

TunnelStatus TunnelEngine::status() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->status;
}

std::string TunnelEngine::interfaceName() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->interfaceName;
}

} // namespace ferrowave::engine
