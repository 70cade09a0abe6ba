/*
 * Holds the editing state of the smart-access name and carries out its saving or removal. Typed
 * text is filtered, measured and compared with the original name to decide whether the action is
 * available; performing the action then sends a save or a delete. Both requests end the same way:
 * the saving state is cleared first, then success rereads the repository and finishes, or failure
 * passes on a message. The object must be owned by a shared pointer, because the request callbacks
 * reach it through a weak one.
 */
#include "UI/Screens/Preferences/Logic/SmartAccessInputViewModel.h"

#include "API/RequestClosures.h"
#include "Core/LocalizedString.h"
#include "UI/Screens/Onboarding/Logic/SignInErrorText.h"

namespace velmora {

SmartAccessInputViewModel::SmartAccessInputViewModel(std::shared_ptr<API> apiService,
                                                     std::shared_ptr<UserSettingsRepository> userSettingsRepository,
                                                     std::function<void()> refreshSmartAccessName)
    : apiService(std::move(apiService)), userSettingsRepository(std::move(userSettingsRepository)),
      refreshSmartAccessName_(std::move(refreshSmartAccessName)) {}

std::string SmartAccessInputViewModel::filtered(const std::string& text) {
    std::string out;
    // Bytes are compared as unsigned values, so those of a multi-byte UTF-8 character match no
    // range and are dropped: "My-Mac 2é" becomes "mymac2".
    for (unsigned char c : text) {
        if (c >= '0' && c <= '9') out.push_back(static_cast<char>(c));
        else if (c >= 'a' && c <= 'z') out.push_back(static_cast<char>(c));
        else if (c >= 'A' && c <= 'Z') out.push_back(static_cast<char>(c - 'A' + 'a'));
    }
    return out;
}

std::string SmartAccessInputViewModel::headlineTitle() const {
    auto stored = userSettingsRepository->smartAccessDeviceName();
    return localizedString(stored && !stored->name.empty() ? "smart_access_change_name_title" : "smart_access_set_name_title");
}

void SmartAccessInputViewModel::setUp() {
    auto stored = userSettingsRepository->smartAccessDeviceName();
    const std::string name = stored ? stored->name : std::string();
    // Original and current name start out equal, which keeps the action disabled until an edit
    // makes them differ.
    originalDeviceName_ = name;
    updateActionButton();
    currentDeviceName_ = name;
    updateActionButton();
    state_.text = name;
    changed();
}

void SmartAccessInputViewModel::textDidChange(const std::string& text) {
    // The filtered text has to be stored first, since the two calls below read it from the state.
    // Only ASCII is left by then, so the length limit counts characters as well as bytes.
    state_.text = filtered(text);
    currentDeviceName_ = enteredDeviceName();
    updateActionButton();
    changed();
}

std::string SmartAccessInputViewModel::enteredDeviceName() {
    if (state_.text.size() <= maximumLength) {
        state_.tooltip.reset();
        return state_.text;
    }
    state_.tooltip = localizedString("smart_access_name_invalid_message");
    // With 33 characters the name comes back empty, just like a cleared field. Callers tell the
    // two apart by checking the length of the text themselves.
    return {};
}

void SmartAccessInputViewModel::updateActionButton() {
    const bool tooLong = state_.text.size() > maximumLength;
    // With "mac" stored, typing "mac1" enables the action, going back to "mac" disables it, and
    // clearing the field enables it for removal. With nothing stored, an empty field leaves it
    // disabled.
    state_.actionEnabled = !state_.saving && !tooLong && currentDeviceName_ != originalDeviceName_;
}

void SmartAccessInputViewModel::performAction() {
    if (state_.saving || state_.text.size() > maximumLength) return;
    if (!currentDeviceName_.empty()) {
        submitDeviceName();
    } else {
        removeDeviceName();
    }
}

void SmartAccessInputViewModel::showSavingState() {
    state_.saving = true;
    updateActionButton();
    changed();
}

void SmartAccessInputViewModel::hideSavingState() {
    state_.saving = false;
    updateActionButton();
    changed();
}

void SmartAccessInputViewModel::submitDeviceName() {
    // Set before the request starts, so that a second press returns early in performAction until
    // this one has ended.
    showSavingState();
    std::weak_ptr<SmartAccessInputViewModel> weak = weak_from_this();
    setSmartAccessName(apiService, currentDeviceName_)
        .done([weak](const std::optional<clientapi::Response<SmartAccessDeviceName>>& response) {
            auto self = weak.lock();
            if (!self) return;
            // The repository is written between this call and succeeded, which takes the new
            // original name from there.
            self->hideSavingState();
            if (response && response->data) {
                self->userSettingsRepository->setSmartAccessDeviceName(*response->data);
            } else if (self->refreshSmartAccessName_) {
                // Accepted without the record: keep what is stored and ask the service for
                // the new name rather than clearing one it just took.
                self->refreshSmartAccessName_();
            }
            self->succeeded();
        })
        .catchError([weak](std::exception_ptr error) {
            if (auto self = weak.lock()) self->failed(error);
        });
}

void SmartAccessInputViewModel::removeDeviceName() {
    showSavingState();
    std::weak_ptr<SmartAccessInputViewModel> weak = weak_from_this();
    deleteSmartAccessName(apiService)
        .done([weak](const std::optional<clientapi::Response<clientapi::Data>>&) {
            auto self = weak.lock();
            if (!self) return;
            self->hideSavingState();
            // The stored name is cleared only after the service has confirmed the removal; a
            // failed request leaves it as it was.
            self->userSettingsRepository->setSmartAccessDeviceName(std::nullopt);
            self->succeeded();
        })
        .catchError([weak](std::exception_ptr error) {
            if (auto self = weak.lock()) self->failed(error);
        });
}

void SmartAccessInputViewModel::succeeded() {
    // Takes whatever is stored at this moment. After a save answered without the record, that can
    // still be the previous name until the refresh delivers the new one.
    auto stored = userSettingsRepository->smartAccessDeviceName();
    originalDeviceName_ = stored ? stored->name : std::string();
    updateActionButton();
    changed();
    if (onFinished) onFinished();
}

void SmartAccessInputViewModel::failed(const std::exception_ptr& error) {
    // The text and both names are left alone, so the action becomes available again and the same
    // entry can be retried.
    hideSavingState();
    if (onFailure) onFailure(signInErrorText(error));
}

void SmartAccessInputViewModel::changed() {
    if (onChange) onChange();
}

} // namespace velmora
