#pragma once

#include "VPN/AppStateProviding.h"
#include "UI/Screens/Main/Logic/GatewaysDataProvider.h"
#include "VPN/ServersRepository.h"

#include <memory>

namespace velmora {

// What the three application-wide gateway providers share: the servers repository, the
// app state, the delegate, and the row actions (select, toggle pin, move pin).
class AppGatewaysDataProvider : public GatewaysDataProvider,
                                public std::enable_shared_from_this<AppGatewaysDataProvider> {
public:
    AppGatewaysDataProvider(std::shared_ptr<ServersRepository> serversRepository,
                            std::shared_ptr<AppStateProviding> appStateManager);

    std::weak_ptr<GatewaysDataProviderDelegate> delegate() const override { return delegate_; }
    void setDelegate(std::weak_ptr<GatewaysDataProviderDelegate> delegate) override { delegate_ = std::move(delegate); }
    std::optional<GatewaySection> section() override;

    const std::shared_ptr<ServersRepository> serversRepository;
    const std::shared_ptr<AppStateProviding> appStateManager;

    // The row actions; each does nothing once the provider or its delegate is gone.
    // Connecting or connected gateways disconnect, every other one connects; nothing
    // happens while the account is inactive or there is no network.
    void select(const clientapi::ServerBundle& bundle);
    void togglePin(const clientapi::ServerBundle& bundle);
    void movePin(int origin, int destination);

protected:
    // The section's title key and bundles, and how each gateway is marked and wired.
    virtual const char* titleKey() const = 0;
    virtual std::vector<clientapi::ServerBundle> bundles() = 0;
    virtual void prepare() {}
    virtual bool isPinned(const clientapi::ServerBundle& bundle) const = 0;
    virtual void wire(Gateway& gateway);

    std::shared_ptr<MainViewActionsHandler> handler() const;

private:
    std::weak_ptr<GatewaysDataProviderDelegate> delegate_;
};

// The organization's own gateways.
class OrganizationGatewaysDataProvider final : public AppGatewaysDataProvider {
public:
    using AppGatewaysDataProvider::AppGatewaysDataProvider;

protected:
    const char* titleKey() const override { return "organization_gateways"; }
    std::vector<clientapi::ServerBundle> bundles() override { return serversRepository->organizationBundles(); }
    bool isPinned(const clientapi::ServerBundle&) const override { return false; }
};

// The shared gateways the member pinned, in pin order; they can be unpinned and moved.
class PinnedGatewaysDataProvider final : public AppGatewaysDataProvider {
public:
    using AppGatewaysDataProvider::AppGatewaysDataProvider;

protected:
    const char* titleKey() const override { return "pinned_shared_gateways"; }
    std::vector<clientapi::ServerBundle> bundles() override;
    bool isPinned(const clientapi::ServerBundle&) const override { return true; }
    void wire(Gateway& gateway) override;
};

// Every shared gateway, pinned ones included, each with its pin button.
class SharedGatewaysDataProvider final : public AppGatewaysDataProvider {
public:
    using AppGatewaysDataProvider::AppGatewaysDataProvider;

protected:
    const char* titleKey() const override { return "shared_gateways"; }
    std::vector<clientapi::ServerBundle> bundles() override { return serversRepository->serverBundles(); }
    void prepare() override;
    bool isPinned(const clientapi::ServerBundle& bundle) const override;
    void wire(Gateway& gateway) override;

private:
    std::vector<std::string> pinnedIdentifiers_;
};

} // namespace velmora
