#include "UI/Screens/Main/Logic/AppGatewaysDataProvider.h"

#include "Core/LocalizedString.h"
#include "UI/Screens/Main/Logic/GatewayLists.h"

#include <algorithm>

namespace velmora {

namespace {

bool isOffline(const AppState& state) {
    return state.kind() == AppState::Case::inactive || state.kind() == AppState::Case::noNetwork;
}

} // namespace

AppGatewaysDataProvider::AppGatewaysDataProvider(std::shared_ptr<ServersRepository> serversRepository,
                                                 std::shared_ptr<AppStateProviding> appStateManager)
    : serversRepository(std::move(serversRepository)), appStateManager(std::move(appStateManager)) {}

std::shared_ptr<MainViewActionsHandler> AppGatewaysDataProvider::handler() const {
    auto target = delegate_.lock();
    return target ? target->actionsHandler() : nullptr;
}

std::optional<GatewaySection> AppGatewaysDataProvider::section() {
    const AppState state = appStateManager->currentState();
    auto list = bundles();
    if (list.empty()) return std::nullopt;
    prepare();

    GatewaySection result;
    result.title = localizedString(titleKey());
    result.isEnabled = !isOffline(state);
    result.gateways.reserve(list.size());
    for (auto& bundle : list) {
        auto gatewayStateNow = gatewayState(bundle, state);
        bool pinned = isPinned(bundle);
        auto gateway = std::make_shared<Gateway>(std::move(bundle), gatewayStateNow, pinned);
        wire(*gateway);
        result.gateways.push_back(std::move(gateway));
    }
    return result;
}

void AppGatewaysDataProvider::wire(Gateway& gateway) {
    std::weak_ptr<AppGatewaysDataProvider> weak = weak_from_this();
    gateway.onSelect = [weak](const clientapi::ServerBundle& bundle) {
        if (auto self = weak.lock()) self->select(bundle);
    };
}

void AppGatewaysDataProvider::select(const clientapi::ServerBundle& bundle) {
    auto actions = handler();
    if (!actions) return;
    if (isOffline(actions->appStateManager->currentState())) return;
    auto status = actions->connectionHelper->status(bundle);
    if (status.kind() == VPNStatus::Case::connected || status.kind() == VPNStatus::Case::connecting) {
        actions->connectionHelper->disconnect();
    } else {
        actions->connectionHelper->connect(bundle);
    }
}

void AppGatewaysDataProvider::togglePin(const clientapi::ServerBundle& bundle) {
    if (auto actions = handler()) actions->userSettingsRepository->togglePinnedServerBundle(bundle);
}

void AppGatewaysDataProvider::movePin(int origin, int destination) {
    auto actions = handler();
    if (!actions || origin < 0 || destination < 0) return;
    actions->userSettingsRepository->movePinnedServerBundle(static_cast<size_t>(origin), static_cast<size_t>(destination));
}

std::vector<clientapi::ServerBundle> PinnedGatewaysDataProvider::bundles() {
    return pinnedServerBundles(*serversRepository);
}

void PinnedGatewaysDataProvider::wire(Gateway& gateway) {
    AppGatewaysDataProvider::wire(gateway);
    std::weak_ptr<AppGatewaysDataProvider> weak = weak_from_this();
    gateway.onPin = [weak](const clientapi::ServerBundle& bundle) {
        if (auto self = weak.lock()) self->togglePin(bundle);
    };
    // The identifier is not needed: the stored pin list is moved by position.
    gateway.onReorder = [weak](const std::optional<std::string>&, int origin, int destination) {
        if (auto self = weak.lock()) self->movePin(origin, destination);
    };
}

void SharedGatewaysDataProvider::prepare() {
    pinnedIdentifiers_.clear();
    for (const auto& bundle : pinnedServerBundles(*serversRepository)) {
        if (bundle.identifier) pinnedIdentifiers_.push_back(*bundle.identifier);
    }
}

bool SharedGatewaysDataProvider::isPinned(const clientapi::ServerBundle& bundle) const {
    return bundle.identifier &&
           std::find(pinnedIdentifiers_.begin(), pinnedIdentifiers_.end(), *bundle.identifier) != pinnedIdentifiers_.end();
}

void SharedGatewaysDataProvider::wire(Gateway& gateway) {
    AppGatewaysDataProvider::wire(gateway);
    std::weak_ptr<AppGatewaysDataProvider> weak = weak_from_this();
    gateway.onPin = [weak](const clientapi::ServerBundle& bundle) {
        if (auto self = weak.lock()) self->togglePin(bundle);
    };
}

} // namespace velmora
