#include "platform/system/CallerPolicy.h"
#include "platform/system/DaemonInstaller.h"
#include "platform/system/ExecutableCheck.h"

#include "testsupport/SearchableAncestors.h"
#include "testsupport/TempHome.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

using namespace platform;

TEST(CallerPolicyTest, KernelCredentialsDecide) {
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
    auto make = [&](const char* name, mode_t mode, uid_t owner) {
        auto p = dir / name;
        std::ofstream(p) << "#!/bin/sh\n";
        ::chmod(p.c_str(), mode);
        (void)!::chown(p.c_str(), owner, 0);
        return p;
    };
    EXPECT_TRUE(ExecutableCheck::isTrusted(make("good", 0755, 0)));
    EXPECT_FALSE(ExecutableCheck::isTrusted(make("groupWritable", 0775, 0)));
    EXPECT_FALSE(ExecutableCheck::isTrusted(make("worldWritable", 0757, 0)));
    EXPECT_FALSE(ExecutableCheck::isTrusted(make("notRoots", 0755, 65534)));
    EXPECT_FALSE(ExecutableCheck::isTrusted(make("notExecutable", 0644, 0)));
    EXPECT_FALSE(ExecutableCheck::isTrusted(dir / "missing"));
    EXPECT_TRUE(ExecutableCheck::isTrusted("/usr/sbin/openvpn"));
    // A folder others may write to makes the program replaceable.
    ::chmod(dir.c_str(), 0777);
    EXPECT_FALSE(ExecutableCheck::isTrusted(dir / "good"));
}

// What a connect to a daemon's socket meets, from a process like the member's program:
// a socket this process may not use (its session lacks the socket's group) is told apart
// from a daemon that is not there, which the program would start. Root connects to any
// socket, so as root each look is taken by a child process running as nobody.
TEST(DaemonInstaller, ReachTellsAForbiddenSocketFromAnAbsentDaemon) {
    using Reach = DaemonInstaller::Reach;
    testsupport::TempHome home;
    const auto folder = home.path() / "run";
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    // Every folder on the way is searchable: only the socket itself may refuse.
    testsupport::SearchableAncestors reachable({folder / "d.sock"});
    const bool root = ::geteuid() == 0;
    auto look = [&](const std::filesystem::path& path) {
        if (!root) return DaemonInstaller::reach(path);
        pid_t child = ::fork();
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
            ::_exit(static_cast<int>(DaemonInstaller::reach(path)));
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) < 3) << "the child could not look";
        return static_cast<Reach>(WEXITSTATUS(status));
    };
    auto socketAt = [](const std::filesystem::path& path, bool listening, mode_t mode) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, path.c_str());
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        if (listening) {
            EXPECT_EQ(::listen(fd, 4), 0);
        }
        ::chmod(path.c_str(), mode);
        return fd;
    };
    struct Case {
        const char* name;
        bool exists;
        bool listening;
        mode_t mode;
        Reach expected;
    };
    const std::vector<Case> cases{
        {"no socket file", false, false, 0, Reach::absent},
        {"a socket nobody listens on", true, false, 0666, Reach::absent},
        {"a daemon open to this process", true, true, 0666, Reach::listening},
        // root's socket, 0660 to its group: this process is not in it (mode 0 keeps even
        // its owner out where the test runs as an ordinary user)
        {"a daemon this process may not use", true, true, static_cast<mode_t>(root ? 0660 : 0), Reach::forbidden},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder / ("d" + std::to_string(n++) + ".sock");
        int fd = c.exists ? socketAt(path, c.listening, c.mode) : -1;
        EXPECT_EQ(look(path), c.expected);
        if (fd >= 0) ::close(fd);
    }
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
