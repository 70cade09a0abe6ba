#pragma once

#include "OpenVPNHelperSDK/HelperInstaller.h"
#include "OpenVPNHelperSDK/OpenVPNConnectionConfig.h"
#include "OpenVPNHelperSDK/OpenVPNManagerDelegate.h"
#include "OpenVPNHelperSDK/OpenVPNManagerStatus.h"
#include "OpenVPNHelperSDK/OpenVPNManagerStatusObserver.h"
#include "OpenVPNHelperSDK/OpenVPNStatusManager.h"
#include "OpenVPNHelperSDK/VPNManager.h"
#include "OpenVPNHelperSDK/VPNManagerDelegate.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace openvpnhelper {

// Where the facade finds the helper and its template resources; the defaults are the
// installed locations.
struct OpenVPNManagerOptions {
    std::filesystem::path socketPath;
    std::filesystem::path templateResources;
    // Used instead of the folder's files when set.
    std::optional<TemplateResources> inlineTemplateResources;
    std::shared_ptr<HelperInstaller> installer;

    static OpenVPNManagerOptions defaults();
};

// The SDK's face in the application: connect, disconnect, status and observers.
class OpenVPNManager final : public VPNManagerDelegate, public std::enable_shared_from_this<OpenVPNManager> {
public:
    // Stores the settings, creates the helper link and probes the helper at once
    // (installing it when it is missing).
    static std::shared_ptr<OpenVPNManager> make(const std::string& helperMachServiceName, const std::string& appBundleIdentifier,
                                                OpenVPNManagerOptions options = OpenVPNManagerOptions::defaults());

    void connect(const OpenVPNConnectionConfig& config);
    void disconnect(bool disableOnDemand = false);
    OpenVPNManagerStatus status() const { return statusManager_.status(); }

    void registerStatusObserver(const std::shared_ptr<OpenVPNManagerStatusObserver>& observer);
    void unregisterStatusObserver(const OpenVPNManagerStatusObserver* observer);
    void setDelegate(std::weak_ptr<OpenVPNManagerDelegate> delegate);

    // The last traffic totals and connected address the helper reported.
    std::pair<std::int64_t, std::int64_t> dataUsage() const;
    std::optional<std::string> assignedIp() const;

    // Profile operations of the other tunnel SDKs; the helper needs no profile.
    void isVPNProfileSet(const std::function<void(bool)>& completion) const { completion(true); }
    void createProfile(const OpenVPNConnectionConfig&, const std::function<void()>& onSuccess,
                       const std::function<void(const HelperErrorInfo&)>& = {}) const {
        if (onSuccess) onSuccess();
    }
    void deletePassword() const {}
    void deleteProfile() { disconnect(false); }

    const std::shared_ptr<VPNManager>& vpnManager() const { return vpnManager_; }

    // VPNManagerDelegate
    void helperLinkStatusDidChange(const OpenVPNManagerStatus& status) override;
    void helperLinkDidFailToConnect() override;
    void helperLinkDidFailToReachHelper() override;
    void helperLinkDataUsage(std::int64_t bytesIn, std::int64_t bytesOut) override;
    void helperLinkAssignedIp(const std::string& ip) override;

private:
    explicit OpenVPNManager(OpenVPNManagerOptions options);

    std::shared_ptr<VPNManager> vpnManager_;
    OpenVPNStatusManager statusManager_;
    mutable std::mutex mutex_;
    std::weak_ptr<OpenVPNManagerDelegate> delegate_;
    std::pair<std::int64_t, std::int64_t> dataUsage_{0, 0};
    std::optional<std::string> assignedIp_;
};

} // namespace openvpnhelper
