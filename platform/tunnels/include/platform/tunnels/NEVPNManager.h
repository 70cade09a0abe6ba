#pragma once

#include "platform/tunnels/NEOnDemandRule.h"
#include "platform/tunnels/NEVPNPreferences.h"
#include "platform/tunnels/NEVPNProfile.h"
#include "platform/tunnels/NEVPNProtocol.h"

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

class NEVPNConnection;

// One VPN profile as a program edits it: the in-memory values, loaded from and saved to
// the preferences store. Completions of load, save and remove run on the store's private
// thread. The values are guarded, so any thread may read and set them.
class NEVPNManager : public std::enable_shared_from_this<NEVPNManager> {
public:
    using Completion = std::function<void(std::exception_ptr)>;

    // The application's one personal (IKEv2) profile in the standard store.
    static std::shared_ptr<NEVPNManager> sharedManager();
    static std::shared_ptr<NEVPNManager> make(std::shared_ptr<NEVPNPreferences> preferences, std::string identifier,
                                              NEVPNProfile::Type type);
    virtual ~NEVPNManager() = default;
    NEVPNManager(const NEVPNManager&) = delete;
    NEVPNManager& operator=(const NEVPNManager&) = delete;

    const std::string& identifier() const { return identifier_; }
    NEVPNProfile::Type type() const { return type_; }
    const std::shared_ptr<NEVPNPreferences>& preferences() const { return preferences_; }

    std::string localizedDescription() const;
    void setLocalizedDescription(std::string description);
    // The protocol object itself: changes to it are changes to this manager's profile.
    NEVPNProtocolPtr protocolConfiguration() const;
    void setProtocolConfiguration(NEVPNProtocolPtr protocol);
    std::optional<NEOnDemandRules> onDemandRules() const;
    void setOnDemandRules(std::optional<NEOnDemandRules> rules);
    bool isOnDemandEnabled() const;
    void setOnDemandEnabled(bool enabled);
    bool isEnabled() const;
    void setEnabled(bool enabled);

    std::shared_ptr<NEVPNConnection> connection() const;

    // Replaces the in-memory values with the saved ones (nothing changes when the profile
    // was never saved).
    void loadFromPreferences(Completion completion);
    void saveToPreferences(Completion completion);
    void removeFromPreferences(Completion completion);

    NEVPNProfile snapshot() const;
    void assign(const NEVPNProfile& profile);

protected:
    NEVPNManager(std::shared_ptr<NEVPNPreferences> preferences, std::string identifier, NEVPNProfile::Type type);

private:
    std::shared_ptr<NEVPNPreferences> preferences_;
    std::string identifier_;
    NEVPNProfile::Type type_;
    std::shared_ptr<NEVPNConnection> connection_;
    mutable std::mutex mutex_;
    NEVPNProfile values_;
};

} // namespace platform
