#include "OpenVPNHelperSDK/VPNManager.h"

#include "OpenVPNHelperSDK/OpenVPNHelperSDK.h"
#include "OpenVPNHelperSDK/DriverState.h"
#include "OpenVPNHelperSDK/VPNParamsBuilder.h"

#include "platform/system/DaemonInstaller.h"

#include <atomic>
#include <string>

namespace openvpnhelper {

namespace {
const std::string tag = "[VPN][OpenVPNHelperSDK][VPNManager] ";

void info(const std::string& text) { OpenVPNHelperSDK::info(tag + text); }
void debug(const std::string& text) { OpenVPNHelperSDK::debug(tag + text); }
void error(const std::string& text) { OpenVPNHelperSDK::error(tag + text); }

const char* describe(VPNManagerError code) {
    switch (code) {
    case VPNManagerError::failedToStartHelperService: return "Failed to start the helper service.";
    case VPNManagerError::failedToRetrievePassword: return "Failed to retrieve the password.";
    }
    return "Helper link error.";
}
} // namespace

VPNManagerException::VPNManagerException(VPNManagerError code)
    : HelperException("VPNManager.Exception", static_cast<int>(code), describe(code)), code_(code) {}

VPNManager::VPNManager(Options options)
    : options_(std::move(options)),
      serviceQueue_(platform::DispatchQueue::makeSerial(OpenVPNHelperSDK::helperMachServiceName() + ".OpenVPNServiceQueue")) {}

std::shared_ptr<VPNManager> VPNManager::make(Options options) {
    return std::shared_ptr<VPNManager>(new VPNManager(std::move(options)));
}

void VPNManager::setDelegate(std::weak_ptr<VPNManagerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<VPNManagerDelegate> VPNManager::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

std::optional<std::string> VPNManager::helperVersion() const {
    std::lock_guard lock(mutex_);
    return helperVersion_;
}

std::optional<OpenVPNConnectionConfig> VPNManager::currentVPNConfig() const {
    std::lock_guard lock(mutex_);
    return currentVPNConfig_;
}

void VPNManager::setCurrentVPNConfig(OpenVPNConnectionConfig config) {
    std::lock_guard lock(mutex_);
    currentVPNConfig_ = std::move(config);
}

void VPNManager::ensureHelperConnection(std::function<void(bool)> completion) {
    {
        // A request made while a probe is under way waits for that probe's answer. A probe
        // of its own would open a second link, and the helper sends its events to every
        // link: each state and failure would then be heard once per link.
        std::lock_guard lock(mutex_);
        probeWaiters_.push_back(std::move(completion));
        if (probing_) return;
        probing_ = true;
    }
    // One probe completes once, whatever mix of handlers and replies settles it, and
    // settles every request that waited for it, in the order they were made.
    std::weak_ptr<VPNManager> weak = weak_from_this();
    auto once = std::make_shared<std::atomic<bool>>(false);
    auto done = std::make_shared<std::function<void(bool)>>([weak, once](bool ok) {
        if (once->exchange(true)) return;
        auto self = weak.lock();
        if (!self) return;
        std::vector<std::function<void(bool)>> waiters;
        {
            std::lock_guard lock(self->mutex_);
            waiters.swap(self->probeWaiters_);
            self->probing_ = false;
        }
        for (auto& waiter : waiters) {
            if (waiter) waiter(ok);
        }
    });
    probe(false, done);
}

void VPNManager::probe(bool afterInstallation, const Completion& completion) {
    std::optional<std::string> version = helperVersion();
    if (version) {
        info("Helper (" + *version + ") is already running. Won't attempt to create XPC connection again.");
        started(afterInstallation, version, completion);
        return;
    }
    auto connection = platform::IpcConnection::connectTo(options_.socketPath);
    std::weak_ptr<VPNManager> weak = weak_from_this();
    // The first answer of this probe (version, interruption or invalidation) decides it.
    auto settled = std::make_shared<std::atomic<bool>>(false);
    connection->setMessageHandler([weak](const std::string& method, const nlohmann::json& params, const platform::IpcConnection::Reply&) {
        if (auto self = weak.lock()) OpenVPNHelperAppConnection::dispatch(*self, method, params);
    });
    connection->setInterruptionHandler([weak, settled, afterInstallation, completion] {
        auto self = weak.lock();
        if (!self) return;
        info("Interruption handler called.");
        if (self->helperVersion()) return;
        info("Helper refused to create connection.");
        if (!settled->exchange(true)) self->started(afterInstallation, std::nullopt, completion);
    });
    connection->setInvalidationHandler([weak, settled, afterInstallation, completion] {
        auto self = weak.lock();
        if (!self) return;
        info("Helper connection invalidation handler called.");
        if (!settled->exchange(true)) self->started(afterInstallation, std::nullopt, completion);
    });
    auto proxy = std::make_shared<HelperServiceProxy>(connection);
    {
        std::lock_guard lock(mutex_);
        connection_ = connection;
        serviceProxy_ = proxy;
    }
    connection->resume();
    // The helper hears the user's password, so only root's helper may be spoken to. A
    // socket at its path served by anyone else (a user's process that took the path while
    // the helper was down) is treated as no helper at all: nothing is sent to it. The
    // uid is the kernel's, recorded when the connect succeeded; a failed connect has
    // none and is reported by the invalidation handler.
    if (auto peer = connection->peerCredentials(); peer && peer->uid != 0) {
        error("Helper socket " + options_.socketPath.string() + " is served by uid " + std::to_string(peer->uid) +
              ", not root; treating the helper as absent.");
        connection->setInterruptionHandler(nullptr);
        connection->setInvalidationHandler(nullptr);
        connection->setMessageHandler(nullptr);
        {
            std::lock_guard lock(mutex_);
            if (connection_ == connection) connection_.reset();
            if (serviceProxy_ == proxy) serviceProxy_.reset();
        }
        connection->invalidate();
        if (!settled->exchange(true)) started(afterInstallation, std::nullopt, completion);
        return;
    }
    proxy->helperVersion([weak, settled, connection, afterInstallation, completion](std::string v) {
        auto self = weak.lock();
        if (!self) return;
        info("Helper version: " + v + ".");
        {
            std::lock_guard lock(self->mutex_);
            self->helperVersion_ = v;
        }
        self->setEstablishedHandlers(connection);
        if (!settled->exchange(true)) self->started(afterInstallation, v, completion);
    });
}

void VPNManager::setEstablishedHandlers(const platform::IpcConnectionPtr& connection) {
    std::weak_ptr<VPNManager> weak = weak_from_this();
    auto lost = [weak](const char* what) {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->mutex_);
            self->helperVersion_.reset();
        }
        info(what);
        self->handleDriverState(toInt(DriverState::disconnected));
    };
    connection->setInterruptionHandler([lost] { lost("Helper service interrupted"); });
    connection->setInvalidationHandler([lost] { lost("Helper service invalidated"); });
}

void VPNManager::started(bool afterInstallation, const std::optional<std::string>& version, const Completion& completion) {
    if (afterInstallation) {
        if (version) {
            info("Starting Helper service after installation: v" + *version);
            (*completion)(true);
        } else {
            error("Failed to start Helper service");
            (*completion)(false);
        }
        return;
    }
    if (version) {
        info("Starting Helper service: v" + *version);
        (*completion)(true);
        return;
    }
    // Install only what is absent: a helper that listens on its socket but closed the link
    // refused this user (not in its allowed group); installing again would only bring up
    // the administrator prompt for nothing.
    const auto reach = platform::DaemonInstaller::reach(options_.socketPath);
    if (reach == platform::DaemonInstaller::Reach::listening) {
        if (!refusalLogged_.exchange(true)) error("Helper refused the connection: this user is not allowed to use it");
        (*completion)(false);
        return;
    }
    // The helper runs but this session may not connect to its socket (it lacks the
    // helper's group until the user logs in again): starting it again cannot help.
    if (reach == platform::DaemonInstaller::Reach::forbidden) {
        if (!refusalLogged_.exchange(true)) {
            error("This session may not reach the helper: its user is not in the helper's group in this session; "
                  "log out and in again");
        }
        (*completion)(false);
        return;
    }
    info("Installing Helper service...");
    invalidateConnection();
    if (installHelper()) {
        info("Helper service installed successfully");
        probe(true, completion);
    } else {
        error("Helper service installation failed");
        (*completion)(false);
    }
}

bool VPNManager::installHelper() {
    if (!options_.installer) return false;
    return options_.installer->installHelper();
}

void VPNManager::invalidateConnection() {
    debug("Invalidating Helper connection");
    platform::IpcConnectionPtr connection;
    {
        std::lock_guard lock(mutex_);
        helperVersion_.reset();
        connection = std::move(connection_);
        connection_.reset();
    }
    if (connection) {
        connection->setInterruptionHandler(nullptr);
        connection->setInvalidationHandler(nullptr);
        connection->invalidate();
    }
}

void VPNManager::connect(bool linked, const OpenVPNConnectionConfig& config) {
    if (!linked) {
        handleConnectionFailure(VPNManagerException(VPNManagerError::failedToStartHelperService).info(), true);
        return;
    }
    debug("Connect: building the parameters");
    std::optional<VPNParamsBuilder> params;
    try {
        params.emplace(config, options_.inlineTemplateResources ? *options_.inlineTemplateResources
                                                                : TemplateResources::load(options_.templateResources));
    } catch (...) {
        handleConnectionFailure(HelperErrorInfo::from(std::current_exception()));
        return;
    }
    debug("Connect: parameters built");
    std::weak_ptr<VPNManager> weak = weak_from_this();
    serviceQueue_->async([weak, params = *params, config] {
        auto self = weak.lock();
        if (!self) return;
        debug("Connect: sending the request");
        std::shared_ptr<HelperServiceProxy> proxy;
        {
            std::lock_guard lock(self->mutex_);
            proxy = self->serviceProxy_;
        }
        if (!proxy) return;
        proxy->connect(config.serverIp, params.binariesPath, params.configFilePath, config.dnsServers.value_or(std::vector<std::string>{}),
                       config.username, config.password, [weak](HelperErrorInfo e) {
                           auto me = weak.lock();
                           if (!me) return;
                           error("Error: " + e.description);
                           me->handleConnectionFailure(e);
                       }, params.configText);
    });
}

void VPNManager::disconnect(bool linked) {
    if (!linked) {
        debug("Failed to initialize helper service");
        handleDriverState(toInt(DriverState::disconnected));
        return;
    }
    std::weak_ptr<VPNManager> weak = weak_from_this();
    serviceQueue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<HelperServiceProxy> proxy;
        {
            std::lock_guard lock(self->mutex_);
            proxy = self->serviceProxy_;
        }
        if (proxy) proxy->disconnect();
    });
}

void VPNManager::handleDriverState(std::int64_t state) {
    auto d = delegate();
    if (!d) return;
    auto config = currentVPNConfig();
    std::optional<std::string> serverIp = config ? std::optional(config->serverIp) : std::nullopt;
    std::optional<std::string> configTag = config ? config->tag : std::nullopt;
    using Case = OpenVPNManagerStatus::Case;
    Case kind;
    switch (driverStateFromInt(state).value_or(DriverState::disconnected)) {
    case DriverState::connected: kind = Case::connected; break;
    case DriverState::disconnected: kind = Case::disconnected; break;
    case DriverState::reconnecting: kind = Case::reasserting; break;
    case DriverState::error: kind = Case::error; break;
    case DriverState::disconnecting: kind = Case::disconnecting; break;
    default: kind = Case::disconnected; break;
    }
    d->helperLinkStatusDidChange(OpenVPNManagerStatus::make(kind, serverIp, configTag));
}

void VPNManager::handleConnectionFailure(const std::optional<HelperErrorInfo>& failure, bool helperUnreachable) {
    auto d = delegate();
    if (!d) return;
    if (helperUnreachable) d->helperLinkDidFailToReachHelper();
    else d->helperLinkDidFailToConnect();
    auto config = currentVPNConfig();
    d->helperLinkStatusDidChange(OpenVPNManagerStatus::make(OpenVPNManagerStatus::Case::error,
                                                            config ? std::optional(config->serverIp) : std::nullopt,
                                                            config ? config->tag : std::nullopt, failure));
}

void VPNManager::stateChanged(std::int64_t state, const std::string&) {
    if (!driverStateFromInt(state)) return;
    handleDriverState(state);
}

void VPNManager::failedToConnect() {
    handleDriverState(toInt(DriverState::disconnected));
    handleConnectionFailure(std::nullopt);
}

void VPNManager::dataUsage(std::int64_t bytesIn, std::int64_t bytesOut) {
    if (auto d = delegate()) d->helperLinkDataUsage(bytesIn, bytesOut);
}

void VPNManager::assignIp(const std::string& ip, const std::string&) {
    if (auto d = delegate()) d->helperLinkAssignedIp(ip);
}

void VPNManager::rawOutput(const std::string& output) {
    if (!output.empty()) debug("Raw output: " + output);
}

} // namespace openvpnhelper
