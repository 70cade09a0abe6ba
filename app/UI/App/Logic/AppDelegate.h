#pragma once

#include "Core/AppSettingsStorable.h"
#include "Core/DeepLinks/DeepLinkManager.h"
#include "Core/Logger/LineLogger.h"
#include "UI/App/Logic/AppCoordinator.h"
#include "VPN/VPNStatus.h"

#include "platform/system/CrashReporter.h"
#include "platform/concurrency/DispatchWorkItem.h"
#include "platform/concurrency/NotificationCenter.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

// The application's launch, quit and hand-over decisions, free of the toolkit:
// - launch: the app-wide objects in their fixed order, the crash reporter, the coordinator,
//   then the deep links that arrived early, then the launcher is told it may end;
// - quit: at once while no tunnel is up; otherwise an optional confirmation, "willQuit",
//   a disconnect, and the end once the status reads disconnected, or after a bounded wait;
// - reopen, URLs and a clicked notification go to the coordinator and the deep links.
// Main queue only; held by a shared_ptr.
class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
public:
    enum class TerminateReply { terminateCancel = 0, terminateNow = 1, terminateLater = 2 };

    // The confirmation shown before a quit while a tunnel is up.
    struct QuitAlert {
        std::string messageText;
        std::string informativeText;
        std::string firstButton;
        std::string secondButton;
        bool showsSuppressionButton = true;
    };
    // firstButton: the first button ended the alert; suppressed: the check box's state.
    using QuitAlertAnswer = std::function<void(bool firstButton, bool suppressed)>;

    struct Parts {
        std::shared_ptr<AppCoordinator> appCoodinator;
        std::shared_ptr<AppSettingsStorable> appSettings;
        std::shared_ptr<DeepLinkManager> deepLinkManager;
        // The connection manager's current status and the connection helper's disconnect.
        std::function<VPNStatus()> currentStatus;
        std::function<void()> disconnect;
        // Forces the app-wide objects, in their launch order.
        std::function<void()> forceSingletons;
        // Started at launch, configured with the key alone; none: no crash reporting.
        std::shared_ptr<platform::CrashReporter> crashReporter;
        std::string crashReporterAPIKey;
        // Shows the quit confirmation; the answer comes later, on the main queue.
        std::function<void(const QuitAlert&, QuitAlertAnswer)> presentQuitAlert;
        // Answers a quit that was answered terminateLater: true ends the process.
        std::function<void(bool)> replyToApplicationShouldTerminate;
        // Activates the application and brings the sign-in window to the front, centred.
        std::function<void()> bringNavigationWindowToFront;
        // Tells a launcher that started this program that launching has finished.
        std::function<void()> postLauncherTermination;
        std::shared_ptr<LineLogger> logger;
        platform::NotificationCenter* center = nullptr;  // the default centre when null
    };

    // How long a quit waits for the tunnel to go down before the process ends anyway (the
    // root helpers finish the stop on their own).
    static constexpr double disconnectWaitSeconds = 15;
    static constexpr const char* urlScheme = "velmora";

    explicit AppDelegate(Parts parts);
    ~AppDelegate();

    void applicationDidFinishLaunching();
    TerminateReply applicationShouldTerminate();
    // Always false: nothing further happens after the popover's toggle.
    bool applicationShouldHandleReopen();
    // Only URLs of the application's own scheme reach the deep-link manager.
    void openURLs(const std::vector<std::string>& urls);
    void userNotificationDidActivate();

    bool isWaitingForDisconnect() const { return waiting_; }
    std::shared_ptr<StatusBarHelperDelegate> delegate() const { return delegate_.lock(); }

private:
    void confirmQuit();
    void disconnectAndWait();
    void finishWaiting(bool timedOut);
    platform::NotificationCenter& center() const;

    Parts parts_;
    std::weak_ptr<StatusBarHelperDelegate> delegate_;
    bool waiting_ = false;
    platform::ObserverToken statusObserver_;
    platform::WorkItemPtr waitLimit_;
};

} // namespace velmora
