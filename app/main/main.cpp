// The tray program: one copy per user. A later start hands its URLs (or a reopen) to the
// running copy and ends with 0.

#include "main/AppServices.h"
#include "main/ApplicationScreensFactory.h"

#include "Common/Views/Support/CursorBlinkLimiter.h"
#include "Common/Views/Support/UiToolkit.h"
#include "Composition/CoreFactory.h"
#include "Core/Logger/LineLogger.h"
#include "UI/App/AppShell.h"
#include "UI/App/ApplicationIcon.h"
#include "UI/App/Application.h"
#include "UI/App/Logic/PlatformPluginChoice.h"
#include "UI/App/QtUpdateUserDriver.h"
#include "UI/App/QtWindowMetricsProvider.h"
#include "UI/Screens/Dialogs/BiometricsSetupWizard.h"
#include "UI/Screens/Dialogs/FingerprintSheet.h"
#include "UI/Screens/Dialogs/KeychainAccessIntroductionWizard.h"
#include "UI/Screens/Main/MainScreenViewFactory.h"

#include "platform/system/ApplicationInstance.h"
#include "platform/base/BundleInfo.h"
#include "platform/base/SignalStack.h"
#include "platform/desktop/SystemLAContext.h"
#include "platform/concurrency/DispatchQueue.h"
#include "platform/tunnels/NEVPNPreferences.h"
#include "platform/system/ProgramStart.h"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// A sanitizer build run set-group-id (as installed) is non-dumpable from its start, so the
// sanitizers cannot read ASAN_OPTIONS from its /proc files; and the leak check, which stops
// the threads by tracing them, is refused in a process that carries a group its user does
// not hold, and would end the run with a failure. Off in that case alone: wherever the
// program is not set-group-id (every test that runs it from the build tree), leaks are still
// checked.
extern "C" const char* __asan_default_options() { return ::getauxval(AT_SECURE) ? "detect_leaks=0" : ""; }
#endif

namespace {

// Arguments that name a URL (the desktop passes the callback as %u); the rest is Qt's.
std::vector<std::string> urlArguments(int argc, char** argv) {
    std::vector<std::string> urls;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        auto colon = argument.find(':');
        if (!argument.empty() && argument[0] != '-' && colon != std::string::npos && colon > 0) {
            urls.push_back(argument);
        }
    }
    return urls;
}

// SIGTERM and SIGINT end the program without the quit confirmation. They are blocked in
// every thread and taken by one waiting thread, which asks the main queue to end the loop.
void watchTerminationSignals(std::function<void()> onSignal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    platform::SignalStack::thread([set, onSignal = std::move(onSignal)] {
        int signal = 0;
        if (sigwait(&set, &signal) == 0) {
            platform::DispatchQueue::main()->async(onSignal);
        }
    }).detach();
}

// The platform plugin from the session, before Qt picks one by itself (PlatformPluginChoice).
void choosePlatformPlugin() {
    auto variable = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    velmora::PlatformPluginChoice::Session session;
    session.qtPlatform = variable("QT_QPA_PLATFORM");
    session.waylandDisplay = variable("WAYLAND_DISPLAY");
    // The folder's names compared here rather than through a name filter: QDir matches a
    // filter with a compiled regular expression, which for this one look at every start
    // brought PCRE2 and its JIT into the program (about 0.4 MB resident, for good).
    const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
    const QStringList plugins = platforms.entryList(QDir::Files);
    session.waylandPluginInstalled = std::any_of(plugins.begin(), plugins.end(), [](const QString& name) {
        return name.startsWith(QLatin1String("libqwayland"), Qt::CaseInsensitive) &&
               name.endsWith(QLatin1String(".so"), Qt::CaseInsensitive);
    });
    if (auto platform = velmora::PlatformPluginChoice::platform(session)) {
        ::setenv("QT_QPA_PLATFORM", platform->c_str(), 1);
    }
}

} // namespace

int main(int argc, char** argv) {
    // The root daemons serve this program alone; made non-dumpable, it cannot be traced or
    // have its memory written (/proc/<pid>/mem) by other programs of the same user, who
    // could otherwise drive the daemons through it. Its /proc files become root's as well.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // The program runs set-group-id to its own group, by which the daemons know it: nothing
    // the member names in the environment may load code into it, its files get the member's
    // own group, and Qt must not pick a theme that loads GTK (which refuses to run so).
    // First of all, while this is the only thread and before Qt reads anything.
    platform::ProgramStart::apply();
    // One malloc arena instead of glibc's one per thread (up to eight per core): the
    // program's threads mostly wait, and every further arena kept memory for little gain.
    mallopt(M_ARENA_MAX, 1);
    // Before any thread starts, so that every thread inherits the blocked signals.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // While the program has one thread: setenv is not safe beside readers of the environment.
    choosePlatformPlugin();

    const auto urls = urlArguments(argc, argv);
    std::shared_ptr<velmora::AppShell> shell;
    // What a later start handed over before the shell was made: given to it once it is.
    std::vector<std::string> handedEarly;
    bool reopenEarly = false;
    auto instance = platform::ApplicationInstance::claim(
        platform::BundleInfo::identifier,
        {[&shell, &handedEarly](const std::vector<std::string>& handed) {
             if (shell) {
                 shell->openURLs(handed);
             } else {
                 handedEarly.insert(handedEarly.end(), handed.begin(), handed.end());
             }
         },
         [&shell, &reopenEarly] {
             if (shell) {
                 shell->reopen();
             } else {
                 reopenEarly = true;
             }
         }});
    if (!instance) {
        if (platform::ApplicationInstance::handOver(platform::BundleInfo::identifier, urls)) {
            return 0;
        }
        std::fprintf(stderr, "Velmora is already running but did not answer.\n");
        return 1;
    }
    velmora::Application application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    application.setApplicationName(platform::BundleInfo::name);
    application.setDesktopFileName(platform::BundleInfo::identifier);
    application.setWindowIcon(velmora::ApplicationIcon::make());
    // The status item comes first, before the core, the database and the windows: the desktop
    // shows it while the rest is made on the main queue. Its Quit works from the start; a
    // left click meanwhile is held until the shell has launched.
    velmora::StatusItem::MenuActions earlyActions;
    earlyActions.quit = [] {
        velmora::LineLogger::shared()->info("[StatusBarHelper] The app is going to be terminated");
        velmora::Application::terminate();
    };
    auto statusItem = std::make_unique<velmora::StatusItem>(std::move(earlyActions));
    statusItem->show();

    velmora::UiToolkit::install();
    velmora::CursorBlinkLimiter cursorBlink;
    // Screen and window sizes for analytics and the log's banner, before anything logs.
    velmora::WindowMetricsProvider::install(std::make_shared<velmora::QtWindowMetricsProvider>());
    watchTerminationSignals([] { QCoreApplication::exit(0); });

    platform::DispatchQueue::main()->async([&shell, &statusItem, &handedEarly, &reopenEarly, urls] {
        // The tunnels run in the tunnel service (root) with the member's profiles it keeps;
        // this program runs as the member and only asks. Before anything makes a VPN manager.
        platform::NEVPNPreferences::useTunnelService();
        // The core's notifications bring the program forward through the shell, and stay
        // quiet while one of its windows has the keyboard focus.
        auto shellBox = std::make_shared<std::weak_ptr<velmora::AppShell>>();
        velmora::CoreFactory::Inputs inputs;
        inputs.onNotificationShow = [shellBox] {
            if (auto running = shellBox->lock()) running->userNotificationDidActivate();
        };
        inputs.isAnyWindowKey = [] { return QApplication::activeWindow() != nullptr; };
        // Local authentication: the fingerprint check shows our own sheet; the organization's
        // required set-up and the note on where credentials are kept are windows of their own.
        platform::SystemLAContext::Options localAuthentication;
        localAuthentication.makePrompt = [] { return std::make_shared<velmora::FingerprintSheet>(); };
        platform::SystemLAContext::setDefaultOptions(std::move(localAuthentication));
        inputs.makeBiometricsSetupWizard = [](const std::shared_ptr<velmora::LocalAuthenticator>& authenticator) {
            return std::make_shared<velmora::BiometricsSetupWizard>(authenticator);
        };
        inputs.vpn.keychainAccessIntroduction = std::make_shared<velmora::KeychainAccessIntroductionWizard>();
        // Updates come through the system's package service; these are its windows.
        inputs.updateUserDriver = std::make_shared<velmora::QtUpdateUserDriver>();
        velmora::CoreFactory::configureShared(std::move(inputs));

        // Onboarding, sign-in, the two-factor screens and the preferences are real.
        auto screens = std::make_shared<velmora::ApplicationScreensFactory>(velmora::CoreFactory::shared());
        auto views = std::make_shared<velmora::MainScreenViewFactory>();
        shell = std::make_shared<velmora::AppShell>(std::move(statusItem), velmora::makeAppServices(), screens, views);
        *shellBox = shell;
        shell->exit = [](int code) { QCoreApplication::exit(code); };
        shell->launch();
        if (!urls.empty()) {
            shell->openURLs(urls);
        }
        if (!handedEarly.empty()) shell->openURLs(std::exchange(handedEarly, {}));
        if (std::exchange(reopenEarly, false)) shell->reopen();
        // The launch frees much of what it built (parsed resources, replies, the first
        // paint's buffers), scattered through the heap where glibc keeps it. Once the first
        // windows are up, the free pages go back to the system: the program then runs all day.
        platform::DispatchQueue::main()->asyncAfter(std::chrono::seconds(1), [] { malloc_trim(0); });
    });
    int code = application.exec();
    shell.reset();
    // Its Qt connections end while the application still exists.
    velmora::WindowMetricsProvider::install(nullptr);
    instance.reset();
    return code;
}
