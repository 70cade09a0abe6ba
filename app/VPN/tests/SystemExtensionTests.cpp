#include "VPN/SystemExtensionManager.h"
#include "testsupport/MainQueueWait.h"
#include "VPN/SystemExtensionMonitor.h"
#include "VPN/VPNStatus.h"
#include "Core/NotificationNames.h"
#include "VPN/tests/VPNTestSupport.h"

#include "platform/concurrency/RunLoop.h"
#include "platform/concurrency/VirtualClock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
constexpr const char* kIdentifier = "com.velmora.macos.sideload.ferrowaveTunnelProvider";

// The installed extensions' folder, pointed at by VELMORA_EXTENSIONS_DIR for the test, and
// the tunnel service that runs them: a socket that accepts, pointed at by
// VELMORA_TUNNEL_SERVICE_SOCKET, until the test stops it.
class ExtensionsFolder {
public:
    ExtensionsFolder() : root_(fs::temp_directory_path() / ("velmora-sysext-" + std::to_string(::getpid()))) {
        folder = root_ / "SystemExtensions";
        fs::create_directories(folder);
        fs::permissions(root_, fs::perms(0755));
        fs::permissions(folder, fs::perms(0755));
        ::setenv("VELMORA_EXTENSIONS_DIR", folder.c_str(), 1);
        ::setenv("VELMORA_TUNNEL_SERVICE_SOCKET", (root_ / "tunnels.sock").c_str(), 1);
        startService();
    }
    ~ExtensionsFolder() {
        stopService();
        ::unsetenv("VELMORA_EXTENSIONS_DIR");
        ::unsetenv("VELMORA_TUNNEL_SERVICE_SOCKET");
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    void startService() {
        const auto path = root_ / "tunnels.sock";
        service_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::bind(service_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(service_, 16) != 0) {
            ADD_FAILURE() << "the stand-in tunnel service's socket";
        }
    }
    // Gone as a stopped service goes: nobody listens and its socket file is removed.
    void stopService() {
        if (service_ < 0) return;
        ::close(service_);
        service_ = -1;
        std::error_code ignored;
        fs::remove(root_ / "tunnels.sock", ignored);
    }
    fs::path program(mode_t mode = 0755, uid_t owner = 0) {
        auto path = folder / kIdentifier;
        std::ofstream(path) << "#!/bin/sh\n";
        ::chmod(path.c_str(), mode);
        if (::chown(path.c_str(), owner, 0) != 0) ADD_FAILURE() << "chown";
        return path;
    }
    fs::path folder;

private:
    fs::path root_;
    int service_ = -1;
};

bool isRoot() { return ::geteuid() == 0; }

TEST(SystemExtensionManagerTest, ActivationChecksTheInstalledProgram) {
    if (!isRoot()) GTEST_SKIP() << "the check wants root-owned files";
    const std::string fail = "[SystemExtensionManager] request did fail with error: ";
    struct Case {
        const char* name;
        std::function<void(ExtensionsFolder&)> arrange;
        InstallResult::Case result;
        std::optional<long> code;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"fine", [](ExtensionsFolder& f) { f.program(); }, InstallResult::Case::completed, std::nullopt,
         "[SystemExtensionManager] Request completed"},
        {"not root's", [](ExtensionsFolder& f) { f.program(0755, 65534); }, InstallResult::Case::error, 8,
         fail + "The extension\u2019s signature is invalid"},
        {"group-writable", [](ExtensionsFolder& f) { f.program(0775); }, InstallResult::Case::error, 8,
         fail + "The extension\u2019s signature is invalid"},
        {"writable folder",
         [](ExtensionsFolder& f) {
             f.program();
             fs::permissions(f.folder, fs::perms(0777));
         },
         InstallResult::Case::error, 8, fail + "The extension\u2019s signature is invalid"},
        {"not executable", [](ExtensionsFolder& f) { f.program(0644); }, InstallResult::Case::error, 9,
         fail + "The manager can\u2019t validate the extension"},
    };
    for (const auto& c : cases) {
        ExtensionsFolder folder;
        c.arrange(folder);
        auto log = std::make_shared<RecordingLogger>();
        auto manager = SystemExtensionManager::make(std::make_shared<SystemExtensionBundleService>(std::nullopt, log), log);
        std::vector<InstallResult> results;
        manager->submitRequest(SystemExtensionRequestType::install, [&](const InstallResult& r) { results.push_back(r); });
        ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return !results.empty(); }, 5s)) << c.name;
        EXPECT_EQ(results.size(), 1u) << c.name;
        EXPECT_EQ(results[0].kind, c.result) << c.name;
        std::optional<long> code;
        try {
            if (results[0].error) std::rethrow_exception(results[0].error);
        } catch (const platform::OSSystemExtensionError& e) {
            code = e.code();
        }
        EXPECT_EQ(code, c.code) << c.name;
        auto lines = log->lines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0].second, std::string("[SystemExtensionManager] Is going to install extension with bundle identifier: ") + kIdentifier);
        EXPECT_EQ(lines.back().second, c.line) << c.name;
    }
}

TEST(SystemExtensionManagerTest, MissingBundleAndTheOtherRequests) {
    ExtensionsFolder folder;
    auto log = std::make_shared<RecordingLogger>();
    auto manager = SystemExtensionManager::make(std::make_shared<SystemExtensionBundleService>(std::nullopt, log), log);
    // Only a hidden file: no extension.
    std::ofstream(folder.folder / ".hidden") << "x";
    std::vector<InstallResult::Case> results;
    manager->submitRequest(SystemExtensionRequestType::install, [&](const InstallResult& r) { results.push_back(r.kind); });
    EXPECT_EQ(results, std::vector{InstallResult::Case::error}) << "answered at once";
    EXPECT_EQ(log->texts("error"), (Strings{"[SystemExtensionBundleService] Failed to find system extension",
                                            "[SystemExtensionManager] Failed to get extension bundle"}));

    // No folder at all.
    auto missing = std::make_shared<SystemExtensionBundleService>(folder.folder / "absent", log);
    EXPECT_FALSE(missing->extensionBundle());
    EXPECT_EQ(log->texts("error").back().rfind("[SystemExtensionBundleService] Failed to get the contents of file://", 0), 0u);

    // Each request answers its own completion, the later one does not take the earlier's.
    std::ofstream(folder.folder / kIdentifier) << "#!/bin/sh\n";
    ::chmod((folder.folder / kIdentifier).c_str(), 0755);
    std::vector<std::string> answers;
    manager->submitRequest(SystemExtensionRequestType::uninstall, [&](const InstallResult& r) {
        answers.push_back(std::string("uninstall ") + (r.kind == InstallResult::Case::error ? "error" : "other"));
    });
    manager->submitRequest(SystemExtensionRequestType::properties, [&](const InstallResult& r) {
        answers.push_back(std::string("properties ") + (r.kind == InstallResult::Case::completed ? "completed" : "other"));
    });
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return answers.size() == 2; }, 5s));
    EXPECT_EQ(answers, (Strings{"uninstall error", "properties completed"}));
    auto info = log->texts("info");
    EXPECT_NE(std::find(info.begin(), info.end(), "[SystemExtensionManager] request found 1 property(ies)"), info.end());
}

TEST(SystemExtensionManagerTest, FailureMessages) {
    EXPECT_EQ(SystemExtensionManager::message(12),
              "The system extension request failed because the system already has a pending request for the same identifier");
    EXPECT_EQ(SystemExtensionManager::message(3), "The extension\u2019s parent app isn\u2019t in a valid location for activation");
    EXPECT_EQ(SystemExtensionManager::message(14), "Unhandled error occurred");
    EXPECT_EQ(SystemExtensionManager::message(std::make_exception_ptr(std::runtime_error("elsewhere"))), "elsewhere");
}

class FixedBundle final : public SystemExtensionBundleProvider {
public:
    std::optional<platform::SystemExtensionBundle> extensionBundle() const override { return bundle; }
    std::optional<platform::SystemExtensionBundle> bundle;
};

TEST(SystemExtensionMonitorTest, ChecksAtThePeriodOfTheCurrentStatus) {
    if (!isRoot()) GTEST_SKIP() << "the check wants root-owned files";
    platform::VirtualClock::Scope clock;
    ExtensionsFolder folder;
    auto path = folder.program(0644);  // installed, not executable: not enabled
    auto provider = std::make_shared<FixedBundle>();
    provider->bundle = platform::systemExtensionBundle(path);
    auto log = std::make_shared<RecordingLogger>();
    auto monitor = SystemExtensionMonitor::make(provider, log);
    auto statusIs = [&](NetworkExtensionStatus::Case kind) {
        return testsupport::runMainQueueUntil([&] { return monitor->statusSubject().value().kind() == kind; }, 2s);
    };
    auto quiet = [] { testsupport::runMainQueueUntil([] { return false; }, 50ms); };

    clock.advance(4s);
    quiet();
    EXPECT_EQ(monitor->statusSubject().value().kind(), NetworkExtensionStatus::Case::loading);
    clock.advance(1s);
    EXPECT_TRUE(statusIs(NetworkExtensionStatus::Case::deactivated));

    // Deactivated: every 10 s. Enabling it shows at the next check, then hourly.
    ::chmod(path.c_str(), 0755);
    clock.advance(9s);
    quiet();
    EXPECT_EQ(monitor->statusSubject().value().kind(), NetworkExtensionStatus::Case::deactivated);
    clock.advance(1s);
    EXPECT_TRUE(statusIs(NetworkExtensionStatus::Case::activated));
    ::chmod(path.c_str(), 0644);
    clock.advance(3599s);
    quiet();
    EXPECT_EQ(monitor->statusSubject().value().kind(), NetworkExtensionStatus::Case::activated);
    clock.advance(1s);
    EXPECT_TRUE(statusIs(NetworkExtensionStatus::Case::deactivated));

    // No bundle: an error, checked again an hour later.
    provider->bundle.reset();
    clock.advance(10s);
    EXPECT_TRUE(statusIs(NetworkExtensionStatus::Case::error));
    EXPECT_EQ(monitor->statusSubject().value().text(), "ERROR: Extension bundle not found");
    EXPECT_EQ(SystemExtensionMonitor::period(monitor->statusSubject().value()), 3600s);
    clock.advance(3600s);
    quiet();
    EXPECT_EQ(log->texts("info"), (Strings{"[SystemExtensionMonitor] Status changed to: LOADING",
                                           "[SystemExtensionMonitor] Status changed to: DEACTIVATED",
                                           "[SystemExtensionMonitor] Status changed to: ACTIVATED",
                                           "[SystemExtensionMonitor] Status changed to: DEACTIVATED",
                                           "[SystemExtensionMonitor] Status changed to: ERROR: Extension bundle not found"}));
}

// The provider runs inside the tunnel service: with the program installed but the service
// stopped, the extension reads deactivated, so the main list warns that the service is off.
// A connect that fails for it brings the VPN down, and that alone checks again at once
// rather than at the next hourly check; the service back shows at the next 10 s check.
TEST(SystemExtensionMonitorTest, AStoppedTunnelServiceReadsDeactivatedOnceTheVPNGoesDown) {
    if (!isRoot()) GTEST_SKIP() << "the check wants root-owned files";
    platform::VirtualClock::Scope clock;
    ExtensionsFolder folder;
    auto provider = std::make_shared<FixedBundle>();
    provider->bundle = platform::systemExtensionBundle(folder.program());
    auto monitor = SystemExtensionMonitor::make(provider, std::make_shared<RecordingLogger>());
    auto statusIs = [&](NetworkExtensionStatus::Case kind) {
        return testsupport::runMainQueueUntil([&] { return monitor->statusSubject().value().kind() == kind; }, 2s);
    };
    auto vpnStatus = [](const VPNStatus& status) {
        platform::UserInfo info;
        info.set(NotificationUserInfoKey::vpnStatus, status);
        platform::NotificationCenter::defaultCenter().post(NotificationName::vpnStatusDidChangeNotification, {}, info);
    };
    clock.advance(5s);
    ASSERT_TRUE(statusIs(NetworkExtensionStatus::Case::activated));

    folder.stopService();
    vpnStatus(VPNStatus::connecting(std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    testsupport::runMainQueueUntil([] { return false; }, 50ms);
    EXPECT_EQ(monitor->statusSubject().value().kind(), NetworkExtensionStatus::Case::activated)
        << "only the VPN going down asks again";
    vpnStatus(VPNStatus::disconnected());
    EXPECT_TRUE(statusIs(NetworkExtensionStatus::Case::deactivated)) << monitor->statusSubject().value().text();

    folder.startService();
    clock.advance(10s);
    EXPECT_TRUE(statusIs(NetworkExtensionStatus::Case::activated));
}

} // namespace
} // namespace velmora::testing
