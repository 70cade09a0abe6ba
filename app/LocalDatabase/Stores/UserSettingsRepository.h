#pragma once

#include "ClientAPISDK/ServerBundle.h"
#include "LocalDatabase/Stores/UserSettingsStorage.h"
#include "Models/TunnelSettingsProvider.h"
#include "Models/VPNProtocolProvider.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// One setter per setting of the signed-in member, and the pinned gateways. A setter
// reads the stored settings inside its own write and saves only a real change, so two
// setters racing lose nothing; its notification follows the committed write (with
// nobody signed in nothing is saved, and the change is still announced). Connection
// control reads the preferred protocol and the tunnel-traffic options through it.
class UserSettingsRepository : public VPNProtocolProvider, public TunnelSettingsProvider {
public:
    explicit UserSettingsRepository(std::shared_ptr<UserSettingsStorage> storage) : storage(std::move(storage)) {}
    ~UserSettingsRepository() override = default;

    virtual UserSettings currentSettings() const { return storage->currentSettings(); }

    virtual bool enableThreatBlock() const { return currentSettings().enableThreatBlock; }
    virtual void setEnableThreatBlock(bool value);
    std::optional<clientapi::ServerProtocol> preferredProtocol() const override {
        return currentSettings().preferredProtocol;
    }
    virtual void setPreferredProtocol(std::optional<clientapi::ServerProtocol> value);
    virtual bool autoConnectOnUntrustedWifiEnabled() const { return currentSettings().autoConnectOnUntrustedWifiEnabled; }
    virtual void setAutoConnectOnUntrustedWifiEnabled(bool value);
    virtual std::vector<std::string> autoConnectTrustedSSIDs() const { return currentSettings().autoConnectTrustedSSIDs; }
    virtual void setAutoConnectTrustedSSIDs(const std::vector<std::string>& value);
    virtual bool autoConnectOnAppLaunchEnabled() const { return currentSettings().autoConnectOnAppLaunchEnabled; }
    virtual void setAutoConnectOnAppLaunchEnabled(bool value);
    virtual std::optional<int64_t> autoConnectOnAppLaunchBundleId() const {
        return currentSettings().autoConnectOnAppLaunchBundleId;
    }
    virtual void setAutoConnectOnAppLaunchBundleId(std::optional<int64_t> value);
    virtual std::vector<std::string> recentGatewayIdentifiers() const {
        return currentSettings().recentGatewayIdentifiers;
    }
    virtual void setRecentGatewayIdentifiers(const std::vector<std::string>& value);
    virtual std::optional<SmartAccessDeviceName> smartAccessDeviceName() const {
        return currentSettings().smartAccessDeviceName;
    }
    virtual void setSmartAccessDeviceName(const std::optional<SmartAccessDeviceName>& value);
    virtual bool termsOfServiceAccepted() const { return currentSettings().termsOfServiceAccepted; }
    virtual void setTermsOfServiceAccepted(bool value);
    bool tunnelMostNetworkTraffic() const override { return currentSettings().tunnelMostNetworkTraffic; }
    virtual void setTunnelMostNetworkTraffic(bool value);
    bool tunnelLocalNetworkTraffic() const override { return currentSettings().tunnelLocalNetworkTraffic; }
    virtual void setTunnelLocalNetworkTraffic(bool value);

    virtual std::vector<PinnedServerBundle> pinnedServerBundles() const { return currentSettings().pinnedServerBundles; }
    // Pins the gateway when it is not pinned, unpins it when it is.
    virtual void togglePinnedServerBundle(const clientapi::ServerBundle& bundle);
    // Moves the pin at `from` to `to`; positions outside the list change nothing.
    virtual void movePinnedServerBundle(size_t from, size_t to);

    const std::shared_ptr<UserSettingsStorage> storage;

private:
    // Applies `change` to the stored settings in one write (it answers false when nothing
    // changes) and posts `notification` (when given) once a change is committed.
    void update(const std::function<bool(UserSettings&)>& change, const char* notification);
};

} // namespace velmora
