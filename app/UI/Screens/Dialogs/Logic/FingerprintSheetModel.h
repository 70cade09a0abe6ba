#pragma once

#include "platform/desktop/LAPrompt.h"

#include <functional>
#include <optional>
#include <string>

namespace velmora {

// The fingerprint sheet's decisions: what it says (the reason, then what the reader said
// last), the titles of its two buttons, and the one choice it reports. Closing the window
// counts as cancel; after the first choice nothing more is reported.
class FingerprintSheetModel {
public:
    struct State {
        std::string title;
        std::string message;
        std::string status;
        bool statusIsWarning = false;
        std::string fallbackTitle;
        std::string cancelTitle;
    };

    // The reason completes "Velmora is trying to …"; an empty cancel title is the default one.
    FingerprintSheetModel(const std::string& reason, const std::string& cancelTitle, platform::LAPrompt::Fallback fallback,
                          std::function<void(platform::LAPrompt::Choice)> onChoice);

    const State& state() const { return state_; }
    bool hasChosen() const { return chosen_; }

    void readerSaid(platform::FingerprintScan scan);
    void pressFallback();
    void pressCancel();
    void windowClosed();

private:
    void choose(platform::LAPrompt::Choice choice);

    State state_;
    std::function<void(platform::LAPrompt::Choice)> onChoice_;
    bool chosen_ = false;
};

} // namespace velmora
