#pragma once

#include "OpenVPNHelperSDK/HelperErrorInfo.h"
#include "OpenVPNHelperSDK/HelperInstaller.h"
#include "OpenVPNHelperSDK/HelperServiceProxy.h"
#include "OpenVPNHelperSDK/OpenVPNConnectionConfig.h"
#include "OpenVPNHelperSDK/OpenVPNHelperAppConnection.h"
#include "OpenVPNHelperSDK/VPNConfigFile.h"
#include "OpenVPNHelperSDK/VPNManagerDelegate.h"

#include <platform/concurrency/DispatchQueue.h>
#include <platform/ipc/IpcConnection.h>

#include <filesystem>
#include <functional>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace openvpnhelper {

enum class VPNManagerError { failedToStartHelperService, failedToRetrievePassword };

class VPNManagerException : public HelperException {
public:
    explicit VPNManagerException(VPNManagerError code);
    VPNManagerError code() const { return code_; }

private:
    VPNManagerError code_;
};

// The application's side of the helper link: makes sure the helper is installed and
// answering, keeps the one link to it, sends connect and disconnect, and turns the
// helper's events into statuses and failures for its delegate.
class VPNManager final : public OpenVPNHelperAppConnection, public std::enable_shared_from_this<VPNManager> {
public:
    struct Options {
        std::filesystem::path socketPath;
        std::shared_ptr<HelperInstaller> installer;
        // Where the certificate authority and tls-auth key of the template are read from.
        std::filesystem::path templateResources;
        // The certificate authority and tls-auth key themselves, used instead of the folder's
        // files when set (the gateways of a local stand-in of the service).
        std::optional<TemplateResources> inlineTemplateResources;
    };

    static std::shared_ptr<VPNManager> make(Options options);

    void setDelegate(std::weak_ptr<VPNManagerDelegate> delegate);
    std::optional<std::string> helperVersion() const;
    std::optional<OpenVPNConnectionConfig> currentVPNConfig() const;
    void setCurrentVPNConfig(OpenVPNConnectionConfig config);
    const platform::QueuePtr& serviceQueue() const { return serviceQueue_; }

    // Completes with true once the link stands (installing the helper when needed),
    // false when it cannot be set up. The completion runs exactly once. Requests made while
    // the link is being set up are settled together by that one attempt.
    void ensureHelperConnection(std::function<void(bool)> completion);
    bool installHelper();
    void invalidateConnection();
    void connect(bool linked, const OpenVPNConnectionConfig& config);
    void disconnect(bool linked);
    void handleDriverState(std::int64_t state);
    // helperUnreachable: the failure is that no helper could be reached at all, which the
    // delegate hears as helperLinkDidFailToReachHelper.
    void handleConnectionFailure(const std::optional<HelperErrorInfo>& error, bool helperUnreachable = false);

    // Events from the helper.
    void stateChanged(std::int64_t state, const std::string& identifier) override;
    void failedToConnect() override;
    void dataUsage(std::int64_t bytesIn, std::int64_t bytesOut) override;
    void assignIp(const std::string& ip, const std::string& identifier) override;
    void rawOutput(const std::string& output) override;

private:
    explicit VPNManager(Options options);
    using Completion = std::shared_ptr<std::function<void(bool)>>;
    void probe(bool afterInstallation, const Completion& completion);
    void started(bool afterInstallation, const std::optional<std::string>& version, const Completion& completion);
    void setEstablishedHandlers(const platform::IpcConnectionPtr& connection);
    std::shared_ptr<VPNManagerDelegate> delegate() const;

    Options options_;
    platform::QueuePtr serviceQueue_;
    mutable std::mutex mutex_;
    std::weak_ptr<VPNManagerDelegate> delegate_;
    std::optional<std::string> helperVersion_;
    // A helper that listens but refuses this user is reported once, never installed again.
    std::atomic<bool> refusalLogged_{false};
    // True while a probe is under way; the requests it will settle wait here.
    bool probing_ = false;
    std::vector<std::function<void(bool)>> probeWaiters_;
    std::shared_ptr<HelperServiceProxy> serviceProxy_;
    platform::IpcConnectionPtr connection_;
    std::optional<OpenVPNConnectionConfig> currentVPNConfig_;
};

} // namespace openvpnhelper
