// The tunnel service as its unit starts it: the program from its main, with the unit's
// ExecStart= arguments and capability bound, asked over its real socket by a member.
#include "testsupport/DaemonWiringLab.h"
#include "testsupport/UnitCommand.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(TunnelServiceWiring, AnswersItsProgramAndRefusesEveryOtherOfAMember) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a root daemon, a throwaway user, a network namespace";
    testsupport::DaemonWiringLab lab(VELMORA_SOCKET_PROBE);
    const testsupport::UnitCommand unit(VELMORA_TUNNELS_UNIT);
    const auto socket = lab.folder() / "run" / "tunnels.sock";
    // The socket's folder as the unit's RuntimeDirectory= makes it (mode 0755).
    std::filesystem::create_directories(socket.parent_path());
    std::filesystem::permissions(socket.parent_path(), std::filesystem::perms(0755));
    // Defaults that cannot run under test, injected instead:
    // - --socket, --data, --runtime: the installed folders under /run and /var/lib are the
    //   installed service's.
    // - --group: the group "velmora" need not exist here (adding it would change the
    //   machine's user database); the member's own group stands for it.
    // - --program-group: the application is not installed under test; the socket probe,
    //   installed set-group-id to a throwaway group as the packages install the program,
    //   stands for it.
    // - VELMORA_EXTENSIONS_DIR: the providers it starts ahead come from the installed
    //   extensions folder, which may hold an installed copy's; an empty folder of the test's.
    std::filesystem::create_directories(lab.folder() / "extensions");
    auto command = unit.execStart(VELMORA_TUNNELS_BUILD_PROGRAM);
    command.insert(command.begin(), {"/usr/bin/env", "VELMORA_EXTENSIONS_DIR=" + (lab.folder() / "extensions").string()});
    command.insert(command.end(), {"--socket", socket.string(), "--data", (lab.folder() / "data").string(), "--runtime",
                                   (lab.folder() / "tunnels-run").string(), "--group", lab.member().name(),
                                   "--program-group", lab.programGroup().name(), "--log-stderr"});
    lab.start(unit, command, socket);

    // A member's profiles and tunnels are driven through the application program alone.
    for (const auto& attempt : lab.memberAttempts(VELMORA_MARKING_PRELOAD, VELMORA_SCRUBBING_PRELOAD)) {
        SCOPED_TRACE(attempt.name);
        std::filesystem::remove(lab.preloadMark());
        auto result = lab.callAsMember(attempt.call, socket, "loadProfiles");
        EXPECT_EQ(result.exitCode, attempt.served ? 0 : 3) << result.output << lab.log();
        if (attempt.served) {
            EXPECT_NE(result.output.find("reply {\"text\""), std::string::npos) << result.output;
        }
        EXPECT_EQ(std::filesystem::exists(lab.preloadMark()), attempt.memberCodeRuns);
    }
    EXPECT_NE(lab.log().find("[TunnelService] refused uid " + std::to_string(lab.member().uid()) + " pid "), std::string::npos)
        << lab.log();
    EXPECT_NE(lab.log().find(": its effective group is " + std::to_string(lab.member().gid()) + ", not the program's group " +
                             std::to_string(lab.programGroup().gid())),
              std::string::npos)
        << lab.log();
    // The process that connected is judged, whatever it runs by the time it is checked.
    EXPECT_EQ(lab.connectThenExecServed(VELMORA_CONNECT_THEN_EXEC, socket, "loadProfiles", 100), 0);
    // Root is served whatever it runs.
    auto root = lab.callAsRoot(lab.otherProgram(), socket, "loadProfiles");
    EXPECT_EQ(root.exitCode, 0) << root.output;
    EXPECT_TRUE(lab.daemonRuns());
}
