// The always-on helper as its unit starts it: the program from its main, with the unit's
// ExecStart= arguments and capability bound, asked over its real socket by a member.
#include "AlwaysOnVPNHelper/HelperConnectionWire.h"

#include "testsupport/DaemonWiringLab.h"
#include "testsupport/UnitCommand.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

TEST(AssistantWiring, AnswersItsProgramAndRefusesEveryOther) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a root daemon, a throwaway user, a network namespace";
    testsupport::DaemonWiringLab lab(VELMORA_SOCKET_PROBE);
    const testsupport::UnitCommand unit(VELMORA_ASSISTANT_UNIT);
    const auto socket = lab.folder() / "run" / "assistant.sock";
    // The socket's folder as the unit's RuntimeDirectory= makes it (mode 0755).
    std::filesystem::create_directories(socket.parent_path());
    std::filesystem::permissions(socket.parent_path(), std::filesystem::perms(0755));
    // Defaults that cannot run under test, injected instead (its network namespace keeps
    // its nftables table and link watching away from the machine's; its dynamic store
    // follows the test's VELMORA_HOME):
    // - --socket, --data: the installed folders under /run and /var/lib are the installed
    //   helper's.
    // - --config: the administrator's configuration in /etc is the machine's.
    // - --rules-file, --unit-folder: the kill switch writes its rules file and boot-time
    //   unit there, into the machine's /etc.
    // - --group: the group "velmora" need not exist here (adding it would change the
    //   machine's user database); the member's own group stands for it.
    // - --app-program, --program-group: the application is not installed under test; the
    //   socket probe, installed set-group-id to a throwaway group as the packages install
    //   the program, stands for it.
    auto command = unit.execStart(VELMORA_ASSISTANT_BUILD_PROGRAM);
    command.insert(command.end(),
                   {"--socket", socket.string(), "--data", (lab.folder() / "data").string(), "--config",
                    (lab.folder() / "config.plist").string(), "--rules-file", (lab.folder() / "velmora.pf.conf").string(),
                    "--unit-folder", (lab.folder() / "units").string(), "--group", lab.member().name(), "--app-program",
                    lab.program().string(), "--program-group", lab.programGroup().name(), "--log-stderr"});
    lab.start(unit, command, socket);

    const std::string uid = std::to_string(lab.member().uid());
    // What switched the kill switch off before: the program with a member's library in it.
    for (const auto& attempt : lab.memberAttempts(VELMORA_MARKING_PRELOAD, VELMORA_SCRUBBING_PRELOAD)) {
        SCOPED_TRACE(attempt.name);
        std::filesystem::remove(lab.preloadMark());
        auto result = lab.callAsMember(attempt.call, socket, alwayson::wire::getKillSwitchStatus);
        EXPECT_EQ(result.exitCode, attempt.served ? 0 : 3) << result.output << lab.log();
        if (attempt.served) {
            EXPECT_NE(result.output.find("reply {\"status\""), std::string::npos) << result.output;
        }
        EXPECT_EQ(std::filesystem::exists(lab.preloadMark()), attempt.memberCodeRuns);
    }
    EXPECT_NE(lab.log().find("[ConnectionHandler] refused uid " + uid + " pid "), std::string::npos) << lab.log();
    EXPECT_NE(lab.log().find(": its effective group is " + std::to_string(lab.member().gid()) + ", not the program's group " +
                             std::to_string(lab.programGroup().gid())),
              std::string::npos)
        << lab.log();
    // The process that connected is judged, whatever it runs by the time it is checked.
    EXPECT_EQ(lab.connectThenExecServed(VELMORA_CONNECT_THEN_EXEC, socket, alwayson::wire::getKillSwitchStatus, 100), 0);
    // Unlike the OpenVPN helper, this daemon serves root only through the program too.
    auto root = lab.callAsRoot(lab.otherProgram(), socket, alwayson::wire::getKillSwitchStatus);
    EXPECT_EQ(root.exitCode, 3) << root.output;
    EXPECT_TRUE(lab.daemonRuns());
}
