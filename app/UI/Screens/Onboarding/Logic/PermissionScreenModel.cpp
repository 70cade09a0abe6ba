#include "UI/Screens/Onboarding/Logic/PermissionScreenModel.h"

#include "platform/concurrency/DispatchQueue.h"

namespace velmora {

namespace {
// The profile store answers on its own thread; what follows is the onboarding window's
// next screen, and widgets made or re-parented off the main thread never get an event.
void onMainThread(std::function<void()> step) {
    if (platform::isMainThread()) {
        step();
    } else {
        platform::DispatchQueue::main()->async(std::move(step));
    }
}
} // namespace

std::shared_ptr<PermissionScreenModel> PermissionScreenModel::vpnProfile(std::shared_ptr<AppSettings> appSettings,
                                                                         CreateVPNProfile createVPNProfile) {
    std::shared_ptr<PermissionScreenModel> model(new PermissionScreenModel(Kind::vpnProfile));
    model->appSettings_ = std::move(appSettings);
    model->createVPNProfile_ = std::move(createVPNProfile);
    return model;
}

std::shared_ptr<PermissionScreenModel> PermissionScreenModel::systemExtension(std::shared_ptr<AppSettings> appSettings,
                                                                              std::function<void()> submitActivation,
                                                                              std::function<void()> completion) {
    std::shared_ptr<PermissionScreenModel> model(new PermissionScreenModel(Kind::systemExtension));
    model->appSettings_ = std::move(appSettings);
    model->submitActivation_ = std::move(submitActivation);
    model->completion_ = std::move(completion);
    return model;
}

std::shared_ptr<PermissionScreenModel> PermissionScreenModel::keychainAccess() {
    return std::shared_ptr<PermissionScreenModel>(new PermissionScreenModel(Kind::keychainAccess));
}

PermissionScreenModel::Keys PermissionScreenModel::keys(Kind kind) {
    switch (kind) {
    case Kind::vpnProfile:
        return {"you_will_be_asked_to_add_vpn_profile", "need_your_permission_to_add_vpn_profile", "if_you_click_deny"};
    case Kind::systemExtension:
        return {"you_will_be_asked_to_enable_system_extension", "need_your_permission_to_enable_system_extension",
                "if_you_click_ok"};
    case Kind::keychainAccess:
        return {"you_will_be_asked_to_enter_keychain_password", "allow_to_manage_your_secure_connections",
                "if_you_click_deny"};
    }
    return {"", "", ""};
}

void PermissionScreenModel::gotIt() {
    switch (kind_) {
    case Kind::vpnProfile: {
        if (appSettings_) appSettings_->setHasUserUnderstoodTheProcessOfCreatingVPNProfile(true);
        std::weak_ptr<PermissionScreenModel> weak = weak_from_this();
        auto success = [weak] {
            onMainThread([weak] {
                auto self = weak.lock();
                if (self && self->onSuccess) self->onSuccess();
            });
        };
        auto failure = [weak] {
            onMainThread([weak] {
                auto self = weak.lock();
                if (self && self->onFailure) self->onFailure();
            });
        };
        if (createVPNProfile_) {
            createVPNProfile_(success, failure);
        } else {
            failure();
        }
        break;
    }
    case Kind::systemExtension:
        if (appSettings_) appSettings_->setHasUserUnderstoodTheProcessOfInstallingSystemExtension(true);
        if (submitActivation_) submitActivation_();
        if (completion_) completion_();
        break;
    case Kind::keychainAccess:
        if (onSuccess) onSuccess();
        break;
    }
}

} // namespace velmora
