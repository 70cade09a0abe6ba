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

void LocalPasscodeViewModel::pressReturn() { submit(); }

void LocalPasscodeViewModel::submit() {
    // Whatever asks (Return, the button, a click that lands while it is still enabled), a
    // code too short to be one never reaches the handler: an empty answer would be taken
    // for a refusal and end the connect the member was about to confirm.
    if (LocalPasscodeValidator::characterCount(state_.text) <= 3) return;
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
