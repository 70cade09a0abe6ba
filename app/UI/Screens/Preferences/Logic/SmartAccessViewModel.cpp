/*
 * Keeps the shown host name and the choice of buttons in step with the repository. Creation
 * subscribes to the name-change notification and does a first read; each later notification hops
 * to the main queue, where the state is rebuilt from the repository and the change callback runs.
 */
#include "UI/Screens/Preferences/Logic/SmartAccessViewModel.h"

#include "Core/LocalizedString.h"
#include "Core/NotificationNames.h"
#include "Core/ServiceHosts.h"
#include "UI/Screens/Main/Logic/TextTemplate.h"

#include "platform/concurrency/DispatchQueue.h"

namespace velmora {

SmartAccessViewModel::SmartAccessViewModel(std::shared_ptr<UserSettingsRepository> userSettingsRepository,
                                           std::shared_ptr<Clipboard> clipboard, std::shared_ptr<URLOpener> urlOpener)
    : userSettingsRepository(std::move(userSettingsRepository)), clipboard_(std::move(clipboard)),
      urlOpener_(std::move(urlOpener)) {}

std::shared_ptr<SmartAccessViewModel> SmartAccessViewModel::make(std::shared_ptr<UserSettingsRepository> userSettingsRepository,
                                                                 std::shared_ptr<Clipboard> clipboard,
                                                                 std::shared_ptr<URLOpener> urlOpener) {
    std::shared_ptr<SmartAccessViewModel> model(
        new SmartAccessViewModel(std::move(userSettingsRepository), std::move(clipboard), std::move(urlOpener)));
    // Registration happens here because the constructor has no shared pointer to derive a weak one
    // from. The closure must stay weak: the model holds the registration's token, and a strong
    // capture would let its own observer keep it alive.
    std::weak_ptr<SmartAccessViewModel> weak = model;
    model->observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        NotificationName::smartAccessDeviceNameDidChange, [weak](const platform::Notification&) {
            platform::DispatchQueue::main()->async([weak] {
                if (auto self = weak.lock()) self->updateDeviceName();
            });
        });
    // Reading after subscribing means a change made in between is not missed. No change callback
    // is set yet, so the creator has to fetch this first state itself.
    model->updateDeviceName();
    return model;
}

SmartAccessViewModel::~SmartAccessViewModel() = default;

void SmartAccessViewModel::updateDeviceName() {
    auto stored = userSettingsRepository->smartAccessDeviceName();
    State next;
    next.deviceName = stored ? stored->fqdn : std::string();
    // A stored record with an empty host name counts as having no name, so the set button is
    // offered.
    const bool hasName = !next.deviceName.empty();
    next.setNameHidden = hasName;
    next.copyAndChangeHidden = !hasName;
    state_ = next;
    if (onChange) onChange();
}

void SmartAccessViewModel::copyDeviceName() {
    // Read afresh, because the shown state can lag behind the repository until the queued update
    // has run. Without a record, an empty text is copied.
    auto stored = userSettingsRepository->smartAccessDeviceName();
    if (clipboard_) clipboard_->setText(stored ? stored->fqdn : std::string());
}

void SmartAccessViewModel::openLearnMore() {
    if (urlOpener_) urlOpener_->open(learnMoreURL(), nullptr);
}

std::string SmartAccessViewModel::infoText() {
    return localizedString(formatTemplate(localizedString("smart_access_info_text_template"), {"Velmora"}));
}

std::string SmartAccessViewModel::learnMoreURL() {
    return std::string("https://") + ServiceHosts::helpHost + "/docs/how-to-share-through-smart-remote-access";
}

} // namespace velmora
