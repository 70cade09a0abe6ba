#include "platform/CallerPolicy.h"
#include "platform/DaemonInstaller.h"
#include "platform/ExecutableCheck.h"

#include "testsupport/TempHome.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

using namespace platform;

TEST(CallerPolicy, KernelCredentialsDecide) {
    CallerPolicy policy({1001}, {2001});
    const std::vector<std::pair<PeerCredentials, bool>> cases = {
        {{1, 0, 0, {}}, true},          // root
        {{1, 1001, 100, {}}, true},     // allowed user
        {{1, 1002, 2001, {}}, true},    // allowed primary group
        {{1, 1002, 100, {5, 2001}}, true},
        {{1, 1002, 100, {5}}, false},
    };
    for (const auto& [peer, allowed] : cases) EXPECT_EQ(policy.allows(peer), allowed) << peer.uid << "/" << peer.gid;
}

TEST(ExecutableCheck, OnlyRootsOwnProgramsRun) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
    testsupport::TempHome home;
    auto folder = home.path() / "bin";
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    auto make = [&](const std::string& name, mode_t mode, uid_t owner) {
        auto file = folder / name;
        std::ofstream(file) << "#!/bin/sh\n";
        ::chmod(file.c_str(), mode);
        [[maybe_unused]] int rc = ::chown(file.c_str(), owner, 0);
        return file;
    };
    EXPECT_TRUE(ExecutableCheck::isTrusted(make("good", 0755, 0)));
    EXPECT_FALSE(ExecutableCheck::isTrusted(make("groupWritable", 0775, 0)));
    EXPECT_FALSE(ExecutableCheck::isTrusted(make("worldWritable", 0757, 0)));
    EXPECT_FALSE(ExecutableCheck::isTrusted(make("notRoots", 0755, 65534)));
    EXPECT_FALSE(ExecutableCheck::isTrusted(make("notExecutable", 0644, 0)));
    EXPECT_FALSE(ExecutableCheck::isTrusted(folder / "missing"));
}

TEST(DaemonInstaller, ListenerPresentAndAtMostOneAttemptPerRun) {
    testsupport::TempHome home;
    auto socketPath = home.path() / "d.sock";
    EXPECT_FALSE(DaemonInstaller::listenerPresent(socketPath));
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_FALSE(DaemonInstaller::listenerPresent(socketPath)) << "a socket file nobody listens on";
    ASSERT_EQ(::listen(fd, 1), 0);
    EXPECT_TRUE(DaemonInstaller::listenerPresent(socketPath));
    ::close(fd);

    if (::geteuid() != 0) return;
    DaemonInstaller::Options options;
    options.daemonProgram = "/bin/true";  // starts, but never makes the socket
    options.socketPath = home.path() / "never.sock";
    options.timeout = std::chrono::milliseconds(100);
    options.systemdRuntime = home.path() / "no-systemd";
    DaemonInstaller installer(options);
    EXPECT_FALSE(installer.install());
    auto first = installer.startedDaemon();
    EXPECT_TRUE(first);
    EXPECT_FALSE(installer.install());
    EXPECT_EQ(installer.startedDaemon(), first) << "nothing started the second time";
}
