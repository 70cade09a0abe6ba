#pragma once

#include "Auth/LocalAuthenticatorUIPresenter.h"
#include "Auth/LocalPasscodePurpose.h"

#include <functional>
#include <optional>
#include <string>

namespace velmora {

// The passcode screen's decisions: the button from 4 user-perceived characters, and the
// handler's answer (accepted: the window closes; refused: the error under the input).
class LocalPasscodeViewModel {
public:
    struct State {
        std::string text;
        bool buttonEnabled = false;
        std::optional<std::string> tooltip;
    };

    LocalPasscodeViewModel(LocalPasscodePurpose purpose, LocalPasscodeHandler handler);

    // Told once the handler accepted the text.
    std::function<void()> onAccepted;

    const LocalPasscodePurpose& purpose() const { return purpose_; }
    const State& state() const { return state_; }

    void textDidChange(const std::string& text);
    // Both submit only while the button would be enabled (4 characters or more).
    void pressReturn();
    void submit();

private:
    LocalPasscodePurpose purpose_;
    LocalPasscodeHandler handler_;
    State state_;
};

} // namespace velmora
