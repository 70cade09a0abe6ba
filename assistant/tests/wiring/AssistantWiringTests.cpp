// The always-on helper as its unit starts it: the program from its main, with the unit's
// ExecStart= arguments and capability bound, asked over its real socket by a member.
#include "AlwaysOnVPNHelper/HelperConnectionWire.h"

#include "testsupport/DaemonWiringLab.h"
#include "testsupport/UnitCommand.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

namespace {
std::string asanOptionsWith(const std::string& option) {
    const char* current = std::getenv("ASAN_OPTIONS");
    return current && *current ? std::string(current) + ":" + option : option;
}
} // namespace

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
    // - --app-program: the application is not installed under test; the socket probe, a
    //   program root owns in a folder only root changes, stands for it.
    auto command = unit.execStart(VELMORA_ASSISTANT_BUILD_PROGRAM);
    command.insert(command.end(),
                   {"--socket", socket.string(), "--data", (lab.folder() / "data").string(), "--config",
                    (lab.folder() / "config.plist").string(), "--rules-file", (lab.folder() / "velmora.pf.conf").string(),
                    "--unit-folder", (lab.folder() / "units").string(), "--group", lab.member().name(), "--app-program",
                    lab.program().string(), "--log-stderr"});
    lab.start(unit, command, socket);

    const std::string uid = std::to_string(lab.member().uid());
    auto answered = lab.callAsMember(lab.program(), socket, alwayson::wire::getKillSwitchStatus);
    EXPECT_EQ(answered.exitCode, 0) << answered.output << lab.log();
    EXPECT_NE(answered.output.find("reply {\"status\""), std::string::npos) << answered.output;

    struct Case {
        std::string name;
        std::filesystem::path caller;
        std::map<std::string, std::string> environment;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"another program of root's", lab.otherProgram(), {}, "not the application program"},
        // The application program with a member's own code loaded into it: what read the
        // status and switched the kill switch before.
        {"the program with a preloaded library", lab.program(),
         {{"LD_PRELOAD", VELMORA_MARKING_PRELOAD}, {"ASAN_OPTIONS", asanOptionsWith("verify_asan_link_order=0")}},
         "its environment sets LD_PRELOAD"},
        {"the program with an audit library", lab.program(), {{"LD_AUDIT", VELMORA_MARKING_PRELOAD}},
         "its environment sets LD_AUDIT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto refused = lab.callAsMember(c.caller, socket, alwayson::wire::getKillSwitchStatus, c.environment);
        EXPECT_EQ(refused.exitCode, 3) << refused.output;
        const auto log = lab.log();
        EXPECT_NE(log.find("[ConnectionHandler] refused uid " + uid + " pid "), std::string::npos) << log;
        EXPECT_NE(log.find(": " + c.reason), std::string::npos) << log;
    }
    // Unlike the OpenVPN helper, this daemon serves root only through the program too.
    auto root = lab.callAsRoot(lab.otherProgram(), socket, alwayson::wire::getKillSwitchStatus);
    EXPECT_EQ(root.exitCode, 3) << root.output;
    EXPECT_TRUE(lab.daemonRuns());
}
