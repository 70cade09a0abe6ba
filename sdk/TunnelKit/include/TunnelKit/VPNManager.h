#pragma once

#include "TunnelKit/NEVPNManagerProtocol.h"
#include "TunnelKit/SDKContext.h"
#include "TunnelKit/TasksQueue.h"
#include "TunnelKit/VPNConfig.h"
#include "TunnelKit/VPNManagerState.h"
#include "TunnelKit/VPNStateHandler.h"
#include "platform/base/CodedError.h"
#include "platform/tunnels/NETunnelProviderManager.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tunnelkit {

class VPNManagerDelegate {
public:
    virtual ~VPNManagerDelegate() = default;
    virtual void vpnManagerStateDidChange(const VPNManagerState& state) = 0;
    virtual void vpnManagerDidFailToConnect() = 0;
    // A connect that failed because the tunnel service could not be reached: its profile
    // could not be saved or its tunnel started, and no other gateway would fare better
    // until the service is back. Unless told apart, a failed connect like any other.
    virtual void vpnManagerDidFailToReachTunnelService() { vpnManagerDidFailToConnect(); }
};

// The core of the tunnel-provider SDK: owns the SDK's provider profile, turns requests
// into queued system operations, drives the state flows through the state handler and
// publishes every state change to its delegate. Calls that arrive before the profile is
// loaded (or before the first state is known) are parked and replayed on the main queue.
class VPNManager : public VPNStateHandlerDelegate, public std::enable_shared_from_this<VPNManager> {
public:
    enum class Exception { packetTunnelProviderExtensionNotFound };
    class Error : public platform::CodedError {
    public:
        explicit Error(Exception exception)
            : platform::CodedError("VPNManager.Exception", static_cast<long>(exception),
                                   "packetTunnelProviderExtensionNotFound"),
              exception_(exception) {}
        Exception exception() const { return exception_; }

    private:
        Exception exception_;
    };

    // The SDK's configured provider bundle identifier and whether the host set it itself.
    struct ProviderSettings {
        std::function<std::string()> providerBundleIdentifier;
        std::function<bool()> isIdentifierSet;
    };
    using ProfilesLoader = std::function<void(platform::NETunnelProviderManager::LoadAllCompletion)>;
    using NewProfile = std::function<std::shared_ptr<platform::NETunnelProviderManager>()>;

    // Starts loading at once. Without a loader, the standard preferences store is read.
    static std::shared_ptr<VPNManager> make(SDKContextPtr context, ProviderSettings settings,
                                            ProfilesLoader loader = {}, NewProfile newProfile = {});

    void setDelegate(std::weak_ptr<VPNManagerDelegate> delegate);

    void reloadIfProviderChanged();
    void loadManager();
    void isProfileSet(std::function<void(bool)> completion);
    void createProfile(VPNConfig config, Success onSuccess, Failure onFailure);
    void saveConfig(VPNConfig config, OnDemandRules rules, bool enableOnDemand);
    void setOnDemandRules(OnDemandRules rules, bool enableOnDemand);
    void deletePassword(Success onSuccess, Failure onFailure);
    void deleteProfile();
    void connect(VPNConfig config, OnDemandRules rules);
    void disconnect(bool disableOnDemand);
    // tunnelServiceUnreachable: the delegate hears vpnManagerDidFailToReachTunnelService.
    void didFailToConnect(bool tunnelServiceUnreachable = false);

    std::optional<VPNManagerState> state() const;
    bool isConnecting() const;
    std::optional<std::string> providerBundleIdentifier() const;
    std::shared_ptr<NEVPNManagerProtocol> manager() const;
    std::shared_ptr<VPNStateHandler> stateHandler() const;
    size_t parkedCalls() const { return onVPNManagerDidLoadQueue_.count() + onVPNManagerDidInitializeQueue_.count(); }

    // VPNStateHandlerDelegate
    void stateDidChange(VPNState state, const std::optional<platform::ErrorObject>& error) override;
    void flowDidFinish(const std::shared_ptr<VPNStateFlow>& flow) override;
    void flowDidFail(const std::shared_ptr<VPNStateFlow>& flow) override;
    void flowDidTimeout(const std::shared_ptr<VPNStateFlow>& flow) override;

private:
    VPNManager(SDKContextPtr context, ProviderSettings settings, ProfilesLoader loader, NewProfile newProfile);
    void install(std::shared_ptr<platform::NETunnelProviderManager> profile);
    void store(std::optional<VPNManagerState> state);
    // Parks the call until the profile is loaded; false when it can run now.
    bool park(std::function<void(VPNManager&)> replay);
    void scheduledConnect(bool installConnectFlow, std::shared_ptr<NEVPNManagerProtocol> profile, VPNConfig config,
                          OnDemandRules rules);
    void log(const std::string& text) const { context_->info(context_->prefix() + " " + text); }
    void logError(const std::string& text) const { context_->error(context_->prefix() + " " + text); }
    static bool isConnectFlow(const std::shared_ptr<VPNStateFlow>& flow);
    // Whether the flow that just failed did so for want of the tunnel service.
    bool failedForWantOfTunnelService() const;
    static std::string errorText(const std::exception_ptr& error);

    SDKContextPtr context_;
    ProviderSettings settings_;
    ProfilesLoader loader_;
    NewProfile newProfile_;

    mutable std::mutex mutex_;
    std::weak_ptr<VPNManagerDelegate> delegate_;
    std::shared_ptr<NEVPNManagerProtocol> manager_;
    std::shared_ptr<VPNStateHandler> stateHandler_;
    std::optional<VPNManagerState> state_;
    std::optional<std::string> providerBundleIdentifier_;
    bool isConnecting_ = false;
    std::optional<VPNConfig> currentConfig_;

    TasksQueue onVPNManagerDidInitializeQueue_;
    TasksQueue onVPNManagerDidLoadQueue_;
};

} // namespace tunnelkit
