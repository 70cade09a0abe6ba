#include "UI/Screens/Main/Logic/ConnectionStatusInnerViewModel.h"

#include "Core/NotificationNames.h"
#include "Models/OrganizationSettingLookups.h"

#include "platform/concurrency/MainThreadObserver.h"

namespace velmora {

std::shared_ptr<ConnectionStatusInnerViewModel> ConnectionStatusInnerViewModel::make(
    std::shared_ptr<AppStateProviding> appStateManager, std::shared_ptr<GatewayConnectionControl> connectionHelper,
    std::shared_ptr<OrganizationSettingsRepository> organizationSettingsRepository,
    std::shared_ptr<UserSettingsRepository> userSettingsRepository, std::shared_ptr<Clipboard> clipboard) {
    std::shared_ptr<ConnectionStatusInnerViewModel> model(new ConnectionStatusInnerViewModel());
    model->appStateManager_ = std::move(appStateManager);
    model->connectionHelper_ = std::move(connectionHelper);
    model->organizationSettingsRepository_ = std::move(organizationSettingsRepository);
    model->userSettingsRepository_ = std::move(userSettingsRepository);
    model->clipboard_ = std::move(clipboard);
    std::weak_ptr<ConnectionStatusInnerViewModel> weak = model;
    for (const char* name : {NotificationName::appStateDidChange, NotificationName::smartAccessDeviceNameDidChange,
                             NotificationName::languageDidChangeNotificationKey}) {
        model->observers_.push_back(platform::addMainThreadObserver(platform::NotificationCenter::defaultCenter(), 
            name, [weak](const platform::Notification&) {
                if (auto self = weak.lock()) self->recompute();
            }));
    }
    return model;
}

void ConnectionStatusInnerViewModel::bind(const platform::Publisher<Input>& input) {
    std::weak_ptr<ConnectionStatusInnerViewModel> weak = weak_from_this();
    subscriptions_.insert(input.sink([weak](const Input& value) {
        if (auto self = weak.lock()) self->handle(value);
    }));
}

void ConnectionStatusInnerViewModel::handle(Input input) {
    switch (input) {
    case Input::viewDidLoad: recompute(); break;
    case Input::disconnectButtonPressed:
        if (connectionHelper_) connectionHelper_->disconnect();
        break;
    case Input::clipboardButtonPressed:
        if (fqdn_ && clipboard_) clipboard_->setText(*fqdn_);
        break;
    }
}

std::optional<std::string> ConnectionStatusInnerViewModel::hostName(const AppState& state) const {
    if (state.kind() != AppState::Case::connected) return std::nullopt;
    if (!organizationSettingsRepository_) return std::nullopt;
    auto settings = organizationSettingsRepository_->organizationSettings();
    if (settings.empty() || !isSmartAccessEnabled(settings)) return std::nullopt;
    if (!state.bundle() || !state.bundle()->smartAccessEnabled.value_or(false)) return std::nullopt;
    if (userSettingsRepository_) {
        auto name = userSettingsRepository_->smartAccessDeviceName();
        if (name && !name->fqdn.empty()) return name->fqdn;
    }
    return state.internalIp();
}

void ConnectionStatusInnerViewModel::recompute() {
    const AppState state = appStateManager_->currentState();
    output_.send(Output{Output::Kind::appStateDidChange, ConnectionStatusModel::make(state), std::nullopt});
    fqdn_ = hostName(state);
    output_.send(Output{Output::Kind::fqdnDidChange, {}, fqdn_});
}

} // namespace velmora
