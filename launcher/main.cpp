// VelmoraLauncher: run from the XDG autostart entry at login; starts Velmora unless it
// runs already and ends once Velmora has finished launching.

#include "AppDelegate.h"

#include "platform/system/ApplicationInstance.h"
#include "platform/base/BundleInfo.h"
#include "platform/concurrency/DispatchQueue.h"
#include "platform/system/DistributedNotificationCenter.h"
#include "platform/concurrency/RunLoop.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <string>

extern char** environ;

namespace {

std::filesystem::path ownProgram() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec);
}

// Starts the program detached in a session of its own, with the signals it would get from
// a fresh login (nothing blocked or ignored). No shell is involved.
bool launch(const std::filesystem::path& program) {
    if (program.empty() || ::access(program.c_str(), X_OK) != 0) {
        return false;
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = -1;
    int result = posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    return result == 0;
}

} // namespace

int main() {
    // The started application is not the launcher's to wait for: the system reaps it.
    ::signal(SIGCHLD, SIG_IGN);

    std::vector<platform::ObserverToken> keep;
    velmoralauncher::AppDelegate::Environment environment;
    environment.bundleIdentifier = [] {
        return std::optional<std::string>(std::string(platform::BundleInfo::identifier) + ".QuillonCrewvaneLauncher");
    };
    environment.isRunning = [](const std::string& identifier) {
        return platform::ApplicationInstance::isRunning(identifier);
    };
    environment.observe = [](const std::string& name, const std::string& object,
                             std::function<void(const std::string&)> block) {
        try {
            return platform::DistributedNotificationCenter::defaultCenter().addObserver(
                name, object, platform::DispatchQueue::main(),
                [block](const std::string&, const std::string& posted) { block(posted); });
        } catch (const std::exception&) {
            // Without the observer nobody could end the launcher: it would wait for ever.
            return platform::ObserverToken();
        }
    };
    environment.applicationPath = [] { return ownProgram().parent_path() / platform::BundleInfo::executable; };
    environment.launch = [](const std::filesystem::path& program) { return launch(program); };
    environment.terminate = [](const std::string&) { platform::RunLoop::stop(); };

    velmoralauncher::AppDelegate delegate(environment);
    platform::DispatchQueue::main()->async([&delegate] {
        delegate.applicationDidFinishLaunching();
        if (!delegate.isWaiting()) {
            platform::RunLoop::stop();
        }
    });
    platform::RunLoop::run();
    return 0;
}
