#include "Auth/LocalPasscodePurpose.h"

#include "Core/LocalizedString.h"

namespace velmora {

const char* LocalPasscodePurpose::titleKey() const {
    switch (kind) {
    case Case::authenticate: return "local_passcode_auth_to_gateway_title_template";
    case Case::enableBiometrics:
    case Case::enablePasscode: return "local_passcode_enable_title";
    case Case::disable: return "local_passcode_disable_title";
    case Case::changeOld: return "local_passcode_change_old_title";
    case Case::changeNew: return "local_passcode_change_new_title";
    }
    return "";
}

const char* LocalPasscodePurpose::subtitleKey() const {
    switch (kind) {
    case Case::authenticate: return "local_passcode_auth_subtitle";
    case Case::enableBiometrics: return "local_passcode_enable_subtitle";
    case Case::enablePasscode: return "local_passcode_fallback_enable_subtitle";
    case Case::disable: return "local_passcode_disable_subtitle";
    case Case::changeOld: return "local_passcode_change_old_subtitle";
    case Case::changeNew: return "local_passcode_change_new_subtitle";
    }
    return "";
}

const char* LocalPasscodePurpose::actionTitleKey() const {
    switch (kind) {
    case Case::authenticate: return "local_passcode_auth_action_title";
    case Case::enableBiometrics: return "local_passcode_enable_action_title";
    case Case::enablePasscode: return "local_passcode_fallback_enable_action_title";
    case Case::disable: return "local_passcode_disable_action_title";
    case Case::changeOld: return "local_passcode_change_old_action_title";
    case Case::changeNew: return "local_passcode_change_new_action_title";
    }
    return "";
}

std::string LocalPasscodePurpose::title() const {
    return kind == Case::authenticate ? localizedFormat(titleKey(), gateway) : localizedString(titleKey());
}

std::string LocalPasscodePurpose::subtitle() const {
    return kind == Case::authenticate ? localizedFormat(subtitleKey(), gateway) : localizedString(subtitleKey());
}

std::string LocalPasscodePurpose::actionTitle() const { return localizedString(actionTitleKey()); }

} // namespace velmora
