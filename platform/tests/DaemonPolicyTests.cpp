/*
 * Tests three separate decisions: which callers CallerPolicy lets in, which program files
 * ExecutableCheck accepts, and how DaemonInstaller notices a listener and limits itself to one
 * start. Files and sockets are made in a temporary home. Changing owners and starting a daemon
 * need root, so without it the second test skips and the third stops after its socket checks.
 */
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

TEST(CallerPolicyTest, KernelCredentialsDecide) {
    // User 1001 and group 2001 are let in. Root passes without being listed, and user 1002 passes
    // only through group 2001, either as its main group or among its further ones.
    CallerPolicy policy({1001}, {2001});
    struct Case { uid_t uid; gid_t gid; std::vector<gid_t> groups; bool allowed; };
    const Case cases[] = {
        {0, 0, {}, true},
        {1001, 1001, {}, true},
        {1002, 2001, {}, true},
        {1002, 1002, {5, 2001}, true},
        {1002, 1002, {5, 6}, false},
        {65534, 65534, {}, false},
    };
    for (const auto& c : cases) {
        platform::PeerCredentials peer;
        peer.uid = c.uid;
        peer.gid = c.gid;
        peer.groups = c.groups;
        EXPECT_EQ(policy.allows(peer), c.allowed) << c.uid;
    }
}

TEST(ExecutableCheckTest, OnlyRootsOwnProgramsRun) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to own files as root and as others";
    testsupport::TempHome home;
    auto dir = home.path() / "bin";
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), 0755);
    // The mode is set after creation, because the umask would otherwise take bits away. The group
    // is root's in each case, so only mode and owner vary.
    auto make = [&](const char* name, mode_t mode, uid_t owner) {
        auto p = dir / name;
        std::ofstream(p) << "#!/bin/sh\n";
        ::chmod(p.c_str(), mode);
        (void)!::chown(p.c_str(), owner, 0);
        return p;
    };
    EXPECT_TRUE(ExecutableCheck::isTrusted(make("good", 0755, 0)));
    // Refused although the group is root's own: the write bit alone decides.
    EXPECT_FALSE(ExecutableCheck::isTrusted(make("groupWritable", 0775, 0)));
    EXPECT_FALSE(ExecutableCheck::isTrusted(make("worldWritable", 0757, 0)));
    EXPECT_FALSE(ExecutableCheck::isTrusted(make("notRoots", 0755, 65534)));
    EXPECT_FALSE(ExecutableCheck::isTrusted(make("notExecutable", 0644, 0)));
    EXPECT_FALSE(ExecutableCheck::isTrusted(dir / "missing"));
    EXPECT_TRUE(ExecutableCheck::isTrusted("/usr/sbin/openvpn"));
    // A folder others may write to makes the program replaceable.
    ::chmod(dir.c_str(), 0777);
    // The same file was accepted above; only its folder has changed since.
    EXPECT_FALSE(ExecutableCheck::isTrusted(dir / "good"));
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
    // Binding already creates the file, so its presence alone must not count as a listener.
    EXPECT_FALSE(DaemonInstaller::listenerPresent(socketPath)) << "a socket file nobody listens on";
    ASSERT_EQ(::listen(fd, 1), 0);
    EXPECT_TRUE(DaemonInstaller::listenerPresent(socketPath));
    ::close(fd);

    if (::geteuid() != 0) return;
    DaemonInstaller::Options options;
    options.daemonProgram = "/bin/true";  // starts, but never makes the socket
    options.socketPath = home.path() / "never.sock";
    // Kept short, because the socket never appears and install has to wait in vain.
    options.timeout = std::chrono::milliseconds(100);
    options.systemdRuntime = home.path() / "no-systemd";
    DaemonInstaller installer(options);
    EXPECT_FALSE(installer.install());
    // Set even though install reported failure: the program was started, only its socket never
    // came. The second call must leave this value as it is.
    auto first = installer.startedDaemon();
    EXPECT_TRUE(first);
    EXPECT_FALSE(installer.install());
    EXPECT_EQ(installer.startedDaemon(), first) << "nothing started the second time";
}
