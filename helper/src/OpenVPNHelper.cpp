/*
 * Brings the daemon up in a fixed order, serves until a stop signal, then takes it down again.
 * run() blocks the stop signals, prepares the folders, deals with a leftover OpenVPN, and then
 * builds the helper, the connection handler and the listener. The main thread stays in the run
 * loop while a second thread waits for the signal that stops it. A failure before serving returns
 * 1.
 */
#include "OpenVPNHelper.h"

#include "platform/system/CallerPolicy.h"
#include "platform/system/CodeSignValidator.h"
#include "ChildRecord.h"
#include "ConnectionHandler.h"
#include "Helper.h"
#include "OpenVPNHelperSDK/OpenVPNHelperSDK.h"
#include "SystemLog.h"

#include <platform/ipc/IpcListener.h>
#include <platform/base/PlatformLog.h>
#include <platform/concurrency/RunLoop.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

namespace openvpnhelper {

namespace {
// Makes a folder owned by root with exactly the given mode (an existing one is fixed).
bool prepareFolder(const std::filesystem::path& folder, mode_t mode) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    struct stat st {};
    // The error code above is not read, because this check decides. lstat does not follow links,
    // so a symbolic link in the folder's place is refused even when it leads to a directory.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != ::geteuid() && ::chown(folder.c_str(), ::geteuid(), ::getegid()) != 0) return false;
    // Creation is cut by the umask: under 077 a new 0755 folder would come out as 0700, and the
    // socket group could not reach the socket in it.
    return ::chmod(folder.c_str(), mode) == 0;
}
} // namespace

OpenVPNHelper::OpenVPNHelper(const std::string& helperMachServiceName, const std::string& appName,
                             const std::string& appBundleIdentifier, Options options)
    : options_(std::move(options)) {
    OpenVPNHelperSDK::setHelperMachServiceName(helperMachServiceName);
    OpenVPNHelperSDK::setAppName(appName);
    OpenVPNHelperSDK::setAppBundleIdentifier(appBundleIdentifier);
}

int OpenVPNHelper::run() {
    SystemLog::write("[DEBUG] Will start service");
    platform::PlatformLog::setHandler([](platform::PlatformLog::Level level, const std::string& text) {
        if (level != platform::PlatformLog::Level::debug) SystemLog::write("[DEBUG] " + text);
    });

    // The stop signals are taken by a thread of ours, never by whatever thread runs.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Threads inherit this mask, so it is set before the ones below start. A signal that arrives
    // during start-up stays pending until sigwait takes it.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    if (!prepareFolder(options_.runtimeFolder, 0700) || !prepareFolder(options_.socketPath.parent_path(), 0755)) {
        SystemLog::write("[DEBUG] Cannot prepare the helper's folders");
        return 1;
    }
    ChildRecord record(options_.runtimeFolder / "openvpn.pid");
    // Done before the listener opens, so no client can ask for a session first.
    if (record.endLeftover()) SystemLog::write("[DEBUG] Killed current process");

    DriverEnvironment environment{options_.configuration.openvpnProgram, options_.configuration.dnsToolProgram,
                                  options_.runtimeFolder};
    auto helper = Helper::make(environment);
    const auto validator = platform::CodeSignValidator::forGroupNamed(options_.programGroup);
    if (!validator.programGroup())
        SystemLog::write("[DEBUG] No group " + options_.programGroup + ": only root is served");
    auto handler = ConnectionHandler::make(
        helper, platform::CallerPolicy(options_.configuration.allowedUsers, options_.configuration.allowedGroups),
        [validator](const platform::PeerCredentials& peer) { return validator.refusal(peer); });
    platform::IpcListener::Options listenerOptions;
    // Never world-writable: root, and the members of the socket group when there is one.
    listenerOptions.socketMode = options_.configuration.socketGroup ? 0660 : 0600;
    listenerOptions.socketGroup = options_.configuration.socketGroup;
    auto listener = platform::IpcListener::make(options_.socketPath, listenerOptions);
    // The callback holds the handler weakly; the local variable keeps it alive until run()
    // returns.
    std::weak_ptr<ConnectionHandler> weakHandler = handler;
    listener->setAcceptHandler([weakHandler](const platform::IpcConnectionPtr& connection) {
        auto h = weakHandler.lock();
        return h && h->shouldAcceptNewConnection(connection);
    });
    try {
        listener->resume();
    } catch (const std::exception& e) {
        SystemLog::write(std::string("[DEBUG] Cannot listen: ") + e.what());
        return 1;
    }

    // Started only once listening has succeeded, since destroying a joinable thread on an early
    // return would terminate the process. It takes one signal; a second stays blocked and does not
    // cut the shutdown short.
    std::thread signals([stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        platform::RunLoop::stop();
    });
    platform::RunLoop::run();
    SystemLog::write("[DEBUG] Running service");

    // Ending the helper ends its tunnel, so the DNS tool restores the system's settings.
    listener->invalidate();
    // The listener is closed first, so no new connection comes in while this waits for the session
    // to end.
    helper->shutdown();
    signals.join();
    return 0;
}

} // namespace openvpnhelper
