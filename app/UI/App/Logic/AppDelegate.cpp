#include "UI/App/Logic/AppDelegate.h"

#include "Core/LocalizedString.h"
#include "Core/NotificationNames.h"

#include "platform/base/BundleInfo.h"
#include "platform/concurrency/DispatchQueue.h"
#include "platform/text/URLComponents.h"

#include <chrono>

namespace velmora {

namespace {
std::string asciiLowercased(std::string text) {
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

std::string format(const std::string& pattern, const std::string& argument) {
    // The localized "are_you_sure" text carries one "%@" for the product name.
    std::string text = pattern;
    if (auto at = text.find("%@"); at != std::string::npos) {
        text.replace(at, 2, argument);
    }
    return text;
}
} // namespace

AppDelegate::AppDelegate(Parts parts) : parts_(std::move(parts)) {
    if (!parts_.logger) {
        parts_.logger = LineLogger::shared();
    }
}

AppDelegate::~AppDelegate() {
    if (waitLimit_) {
        waitLimit_->cancel();
    }
}

platform::NotificationCenter& AppDelegate::center() const {
    return parts_.center ? *parts_.center : platform::NotificationCenter::defaultCenter();
}

void AppDelegate::applicationDidFinishLaunching() {
    if (parts_.forceSingletons) {
        parts_.forceSingletons();
    }
    // Configured with its key alone; whether it started is its own business (a missing or
    // malformed key only means no reports).
    if (parts_.crashReporter) {
        parts_.crashReporter->start(platform::CrashReporter::Configuration{parts_.crashReporterAPIKey});
    }
    if (parts_.appCoodinator) {
        parts_.appCoodinator->start();
        delegate_ = parts_.appCoodinator;
    }
    if (parts_.deepLinkManager) {
        parts_.deepLinkManager->didFinishLaunching();
    }
    if (parts_.postLauncherTermination) {
        parts_.postLauncherTermination();
    }
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate() {
    if (waiting_) {
        // A second quit request while the first still waits: the first answers for both.
        return TerminateReply::terminateLater;
    }
    VPNStatus status = parts_.currentStatus ? parts_.currentStatus() : VPNStatus::invalid();
    if (status.kind() == VPNStatus::Case::disconnected || status.kind() == VPNStatus::Case::invalid) {
        return TerminateReply::terminateNow;
    }
    parts_.logger->info("[AppDelegate] The app will be terminated after disconnect");
    // The setting holds the quit alert's "do not ask again" box: true means the member chose
    // to disconnect without being asked (the stored key keeps its old name).
    if (parts_.appSettings->disconnectAlertOnQuit()) {
        disconnectAndWait();
    } else {
        confirmQuit();
    }
    return TerminateReply::terminateLater;
}

void AppDelegate::confirmQuit() {
    QuitAlert alert;
    alert.messageText = localizedString("vpn_is_active");
    alert.informativeText = format(localizedString("are_you_sure"), platform::BundleInfo::name);
    alert.firstButton = localizedString("yes");
    alert.secondButton = localizedString("no");
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    parts_.presentQuitAlert(alert, [weak](bool firstButton, bool suppressed) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        if (firstButton) {
            self->parts_.appSettings->setDisconnectAlertOnQuit(suppressed);
            self->disconnectAndWait();
        } else if (self->parts_.replyToApplicationShouldTerminate) {
            self->parts_.replyToApplicationShouldTerminate(false);
        }
    });
}

// The tunnels belong to root helpers that outlive this program: quitting with one up would
// leave the machine connected with nothing to show or end it. So the quit waits for
// "disconnected"; a helper that never answers must not keep the program open for ever, hence
// the time limit, after which the program ends anyway.
void AppDelegate::disconnectAndWait() {
    waiting_ = true;
    center().post(NotificationName::willQuit);
    parts_.logger->info("[AppDelegate] Will wait for `disconnected` state");
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    statusObserver_ = center().addObserver(
        NotificationName::vpnStatusDidChangeNotification, platform::DispatchQueue::main(),
        [weak](const platform::Notification&) {
            auto self = weak.lock();
            if (!self || !self->waiting_) {
                return;
            }
            VPNStatus status = self->parts_.currentStatus ? self->parts_.currentStatus() : VPNStatus::invalid();
            // Only "disconnected" ends the wait: "disconnecting" and the statuses that pass
            // through while a tunnel goes down arrive first.
            if (status.kind() == VPNStatus::Case::disconnected) {
                self->finishWaiting(false);
            } else {
                self->parts_.logger->info(
                    "[AppStateManager] Got VPN status change notification but the current status is `" +
                    status.description() + "`. Ignoring this notification.");
            }
        });
    waitLimit_ = platform::DispatchWorkItem::make([weak] {
        if (auto self = weak.lock(); self && self->waiting_) {
            self->finishWaiting(true);
        }
    });
    platform::DispatchQueue::main()->asyncAfter(
        std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(disconnectWaitSeconds)), waitLimit_);
    if (parts_.disconnect) {
        parts_.disconnect();
    }
}

void AppDelegate::finishWaiting(bool timedOut) {
    waiting_ = false;
    statusObserver_.remove();
    if (waitLimit_) {
        waitLimit_->cancel();
        waitLimit_.reset();
    }
    parts_.logger->info(timedOut ? "[AppDelegate] Disconnect did not finish in time, terminating"
                                 : "[AppDelegate] The app is going to be terminated");
    if (parts_.replyToApplicationShouldTerminate) {
        parts_.replyToApplicationShouldTerminate(true);
    }
}

bool AppDelegate::applicationShouldHandleReopen() {
    if (auto delegate = delegate_.lock()) {
        delegate->togglePopover(std::any(this));
    }
    return false;
}

void AppDelegate::openURLs(const std::vector<std::string>& urls) {
    std::vector<std::string> ours;
    for (const auto& url : urls) {
        auto components = platform::URLComponents::parse(url);
        if (components && asciiLowercased(components->scheme()) == urlScheme) {
            ours.push_back(url);
        } else {
            // The URL itself may carry a token: only the fact is logged.
            parts_.logger->error("[AppDelegate] Ignored a URL of another scheme");
        }
    }
    if (ours.empty() || !parts_.deepLinkManager) {
        return;
    }
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    parts_.deepLinkManager->onRegainFocus = [weak] {
        if (auto self = weak.lock(); self && self->parts_.bringNavigationWindowToFront) {
            self->parts_.bringNavigationWindowToFront();
        }
    };
    parts_.deepLinkManager->handle(ours);
}

void AppDelegate::userNotificationDidActivate() {
    if (auto delegate = delegate_.lock()) {
        delegate->togglePopover(std::any(this));
    }
}

} // namespace velmora
