/*
 * Holds the texts of a fingerprint prompt and reports one choice to a callback. The constructor
 * fills the texts shown while the prompt waits for a finger, and readerSaid() later replaces the
 * status line alone. Both buttons and the closing of the window go through choose(), which lets
 * the first call pass and drops the rest.
 */
#include "UI/Screens/Dialogs/Logic/FingerprintSheetModel.h"

#include "Core/LocalizedString.h"

namespace velmora {

namespace {

// The return after the switch covers a value outside the listed cases, which gets the general
// retry text.
std::string statusKey(platform::FingerprintScan scan) {
    switch (scan) {
    case platform::FingerprintScan::retryScan:
        return "fingerprint_sheet_retry_scan";
    case platform::FingerprintScan::swipeTooShort:
        return "fingerprint_sheet_swipe_too_short";
    case platform::FingerprintScan::fingerNotCentered:
        return "fingerprint_sheet_finger_not_centered";
    case platform::FingerprintScan::removeAndRetry:
        return "fingerprint_sheet_remove_and_retry";
    case platform::FingerprintScan::noMatch:
        return "fingerprint_sheet_no_match";
    }
    return "fingerprint_sheet_retry_scan";
}

} // namespace

FingerprintSheetModel::FingerprintSheetModel(const std::string& reason, const std::string& cancelTitle,
                                             platform::LAPrompt::Fallback fallback,
                                             std::function<void(platform::LAPrompt::Choice)> onChoice)
    : onChoice_(std::move(onChoice)) {
    state_.title = localizedString("fingerprint_sheet_title");
    state_.message = localizedFormat("fingerprint_sheet_message_template", reason);
    state_.status = localizedString("fingerprint_sheet_place_finger");
    state_.fallbackTitle = localizedString(fallback == platform::LAPrompt::Fallback::passcode
                                               ? "fingerprint_sheet_use_passcode"
                                               : "fingerprint_sheet_use_password");
    state_.cancelTitle = cancelTitle.empty() ? localizedString("cancel") : cancelTitle;
}

// The warning flag stays set from the first report on, since nothing here clears it; later reports
// only change the text.
void FingerprintSheetModel::readerSaid(platform::FingerprintScan scan) {
    state_.status = localizedString(statusKey(scan));
    state_.statusIsWarning = true;
}

void FingerprintSheetModel::pressFallback() { choose(platform::LAPrompt::Choice::fallback); }

void FingerprintSheetModel::pressCancel() { choose(platform::LAPrompt::Choice::cancel); }

void FingerprintSheetModel::windowClosed() { choose(platform::LAPrompt::Choice::cancel); }

void FingerprintSheetModel::choose(platform::LAPrompt::Choice choice) {
    if (chosen_) return;
    // Set before the callback runs, so a callback that closes the window and comes back through
    // windowClosed() reports nothing more. Without a callback the choice still counts as made.
    chosen_ = true;
    if (onChoice_) onChoice_(choice);
}

} // namespace velmora
