#pragma once

#include "Core/AppSettings.h"

#include <functional>
#include <memory>

namespace velmora {

// The three permission screens: their texts and what their button does.
class PermissionScreenModel : public std::enable_shared_from_this<PermissionScreenModel> {
public:
    enum class Kind { vpnProfile, systemExtension, keychainAccess };
    struct Keys {
        const char* title;
        const char* description;  // may mark words with the tag "bold"
        const char* warning;
    };
    // Creates the VPN profile: exactly one of the two callbacks later, on any thread (the
    // screen's own onSuccess and onFailure then run on the main thread).
    using CreateVPNProfile = std::function<void(std::function<void()> onSuccess, std::function<void()> onFailure)>;

    static std::shared_ptr<PermissionScreenModel> vpnProfile(std::shared_ptr<AppSettings> appSettings,
                                                             CreateVPNProfile createVPNProfile);
    // submitActivation: the install request for the packet-tunnel extension.
    static std::shared_ptr<PermissionScreenModel> systemExtension(std::shared_ptr<AppSettings> appSettings,
                                                                  std::function<void()> submitActivation,
                                                                  std::function<void()> completion);
    static std::shared_ptr<PermissionScreenModel> keychainAccess();

    static Keys keys(Kind kind);

    Kind kind() const { return kind_; }
    // vpnProfile: what follows the profile's creation, either way.
    std::function<void()> onSuccess;
    std::function<void()> onFailure;

    // The button: records that the member read the explanation, then acts.
    void gotIt();

private:
    explicit PermissionScreenModel(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::shared_ptr<AppSettings> appSettings_;
    CreateVPNProfile createVPNProfile_;
    std::function<void()> submitActivation_;
    std::function<void()> completion_;
};

} // namespace velmora
