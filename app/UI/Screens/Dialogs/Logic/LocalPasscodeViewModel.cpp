#include "UI/Screens/Dialogs/Logic/LocalPasscodeViewModel.h"

#include "Auth/LocalAuthenticatorError.h"
#include "Auth/LocalPasscodeValidator.h"
#include "Core/LocalizedString.h"

namespace velmora {

LocalPasscodeViewModel::LocalPasscodeViewModel(LocalPasscodePurpose purpose, LocalPasscodeHandler handler)
    : purpose_(std::move(purpose)), handler_(std::move(handler)) {}

void LocalPasscodeViewModel::textDidChange(const std::string& text) {
    state_.text = text;
    state_.buttonEnabled = LocalPasscodeValidator::characterCount(text) > 3;
    state_.tooltip.reset();
}

void LocalPasscodeViewModel::pressReturn() {
    if (LocalPasscodeValidator::characterCount(state_.text) > 3) submit();
}

void LocalPasscodeViewModel::submit() {
    try {
        if (handler_) handler_(state_.text);
    } catch (const LocalAuthenticatorError&) {
        state_.tooltip = localizedString("local_passcode_incorrect_passcode_message");
        return;
    } catch (const std::exception& error) {
        state_.tooltip = std::string(error.what());
        return;
    }
    if (onAccepted) onAccepted();
}

} // namespace velmora
