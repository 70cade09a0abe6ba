/*
 * Turns pairs of successive app states into side effects: the recent gateways, a report of the
 * connection's addresses and local notifications. The subscription made by startObserving
 * remembers the last state and passes each pair to handleTransition, which ends in
 * notifyTransition. Notifications about connecting wait on one timer that the next change cancels,
 * and shouldNotifyNextConnected_ remembers whether reaching connected should be announced too. The
 * subscription and the timer hold the observer weakly, so a shared_ptr must own it before
 * startObserving is called.
 */
#include "Composition/AppState/AppStateObserver.h"

#include "Core/LocalizedString.h"

#include "platform/concurrency/DispatchQueue.h"
#include "platform/base/ErrorObject.h"
#include "platform/text/TextHelpers.h"

#include <chrono>

namespace velmora {

namespace {
using Case = AppState::Case;

std::string bundleName(const AppState& state) {
    if (state.bundle() && state.bundle()->name) return *state.bundle()->name;
    return {};
}

// The localized template with its one text argument in place of "%@".
std::string formatted(const std::string& key, const std::string& argument) {
    std::string text = localizedString(key);
    // Only the first "%@" is replaced; a template without one comes back unchanged.
    if (const size_t at = text.find("%@"); at != std::string::npos) text.replace(at, 2, argument);
    return text;
}
} // namespace

AppStateObserver::AppStateObserver(Dependencies dependencies) : deps_(std::move(dependencies)) {}

AppStateObserver::~AppStateObserver() {
    if (notificationTimer_) notificationTimer_->cancel();
}

void AppStateObserver::startObserving() {
    subscriptions_.push_back(deps_.appState.sink([weak = weak_from_this()](const AppState& state) {
        auto self = weak.lock();
        if (!self) return;
        // Stores the new state and takes out the old one in a single step. The first state
        // received has nothing before it, so it is only remembered.
        std::optional<AppState> from = std::exchange(self->previous_, state);
        if (from) self->handleTransition(*from, state);
    }));
}

void AppStateObserver::handleTransition(const AppState& from, const AppState& to) {
    // Only a connection seen being made counts. Going straight from disconnected to connected adds
    // nothing to the recent gateways.
    if (from.kind() == Case::connecting && to.kind() == Case::connected && to.bundle() && to.bundle()->identifier) {
        std::vector<std::string> recent = deps_.userSettingsRepository->currentSettings().recentGatewayIdentifiers;
        // The newest identifier goes last; the list is passed on without a check for duplicates.
        recent.push_back(*to.bundle()->identifier);
        deps_.userSettingsRepository->setRecentGatewayIdentifiers(recent);
    }
    // Runs for every transition into connected, whatever came before, unlike the recent gateways
    // above.
    if (to.kind() == Case::connected) logConnectionActivity(to);
    notifyTransition(from, to);
}

// These checks run when a notification is due, not when it was scheduled: if a window becomes key
// during the delay, the notification is dropped. Without an isAnyWindowKey callback that check is
// skipped.
void AppStateObserver::show(const std::string& title, const std::string& body) {
    if (deps_.isAnyWindowKey && deps_.isAnyWindowKey()) return;
    if (!deps_.appSettings->isStatusNotificationsEnabled()) return;
    if (deps_.notificator) deps_.notificator->notify(title, body);
}

void AppStateObserver::schedule(double seconds, std::function<void(AppStateObserver&)> action) {
    const auto delay = std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds));
    // Overwrites the handle without cancelling the old timer, so a caller must cancel first, as
    // notifyTransition does.
    notificationTimer_ = platform::DispatchQueue::main()->asyncAfter(
        delay, [weak = weak_from_this(), action = std::move(action)] {
            if (auto self = weak.lock()) action(*self);
        });
}

void AppStateObserver::notifyTransition(const AppState& from, const AppState& to) {
    if (from == to) return;
    // Any real change makes a waiting notification out of date. If the tunnel goes from connected
    // to connecting and is back before the delay ends, the member hears nothing of the
    // interruption.
    if (notificationTimer_) {
        notificationTimer_->cancel();
        notificationTimer_.reset();
    }
    const Case f = from.kind();
    const Case t = to.kind();
    if (f == Case::connected && t == Case::disconnected) {
        show(localizedString("local_notification_disconnected_title"),
             localizedString("local_notification_disconnected_description"));
    } else if (f == Case::connected && t == Case::connecting) {
        schedule(deps_.transitionConfig.connectionInteruptionPostponeTime, [to](AppStateObserver& self) {
            // Set inside the timer, so that the return to connected is announced only if the
            // interruption lasted long enough to be announced itself.
            self.shouldNotifyNextConnected_ = true;
            self.show(formatted("local_notification_connecting_template", bundleName(to)),
                      localizedString("local_notification_connecting_description"));
        });
    } else if (f == Case::disconnected && t == Case::connecting) {
        // Set at once, unlike for an interruption: a connection started from disconnected gets its
        // connected notification even when it is up before the delay ends.
        shouldNotifyNextConnected_ = true;
        schedule(deps_.transitionConfig.connectionStartPostponeTime, [to](AppStateObserver& self) {
            self.show(formatted("local_notification_connecting_template", bundleName(to)),
                      localizedString("local_notification_connecting_description"));
        });
    } else if (f == Case::connecting && t == Case::disconnected) {
        // The attempt ended without a connection; a flag left set would make a later short
        // interruption announce its return.
        shouldNotifyNextConnected_ = false;
    } else if (f == Case::connecting && t == Case::connected) {
        if (shouldNotifyNextConnected_) {
            shouldNotifyNextConnected_ = false;
            show(formatted("local_notification_connected_template", bundleName(to)),
                 localizedString("local_notification_connected_description"));
        }
    } else if (f == Case::disconnected && t == Case::connected) {
        // A connection the member already knows about.
    } else {
        // Pairs not handled above show nothing and leave shouldNotifyNextConnected_ as it was,
        // though a waiting timer has already been cancelled.
        deps_.logger->error("[AppStateObserver] got unknown state transition from `" + from.statusDescription() +
                            "` to `" + to.statusDescription() + "`");
    }
}

void AppStateObserver::logConnectionActivity(const AppState& state) {
    auto debug = [this](const char* text) { deps_.logger->debug(std::string("[AppStateObserver] ") + text); };
    // Each missing value ends the method with its own debug line. The checks must stay ahead of
    // the report, which dereferences the optionals.
    if (!state.serverIp() || state.serverIp()->empty()) {
        debug("Could not parse server IP, will not log connection data.");
        return;
    }
    const std::string publicIp =
        state.kind() == Case::connected && state.publicIp()
            ? platform::TextHelpers::trimming(*state.publicIp(), platform::TextHelpers::CharacterSet::whitespacesAndNewlines)
            : std::string();
    // A public IP of blanks or line breaks is empty after trimming and stops here. The address
    // itself isn't passed to the report; it only has to be present.
    if (publicIp.empty()) {
        debug("Could not parse user IP, will not log connection data.");
        return;
    }
    if (!state.serverProtocol()) {
        debug("Could not parse server protocol, will not log connection data.");
        return;
    }
    if (!state.internalIp()) {
        debug("Could not parse internal IP, will not log connection data.");
        return;
    }
    debug("Will log connection data");
    if (!deps_.reportConnection) return;
    // Without an organizationSettings callback the decision is made on an empty list.
    const bool smartAccess =
        state.isSmartAccessConnection(deps_.organizationSettings ? deps_.organizationSettings() : std::vector<OrganizationSetting>{});
    // The callbacks hold the logger itself, not the observer, so they can still log if the report
    // finishes after the observer is gone.
    std::shared_ptr<LineLogger> logger = deps_.logger;
    deps_.reportConnection(*state.serverIp(), *state.internalIp(), *state.serverProtocol(), smartAccess)
        .done([logger] { logger->info("[AppStateObserver] Did log connection successfully"); })
        .catchError([logger](std::exception_ptr error) {
            logger->error("[AppStateObserver] Did fail to log connection with: " +
                          platform::ErrorObject::from(error).localizedDescription);
        });
}

} // namespace velmora
