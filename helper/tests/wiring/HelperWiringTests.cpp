// The OpenVPN helper as its unit starts it: the program from its main, with the unit's
// ExecStart= arguments and capability bound, asked over its real socket by a member.
#include "testsupport/DaemonWiringLab.h"
#include "testsupport/UnitCommand.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace {
constexpr const char* versionMethod = "helperVersionWithCompletionHandler:";
} // namespace

TEST(OpenVPNHelperWiring, AnswersItsProgramAndRefusesEveryOtherOfAMember) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a root daemon, a throwaway user, a network namespace";
    testsupport::DaemonWiringLab lab(VELMORA_SOCKET_PROBE);
    const testsupport::UnitCommand unit(VELMORA_HELPER_UNIT);
    const auto socket = lab.folder() / "run" / "helper.sock";
    // The socket's folder as the unit's RuntimeDirectory= makes it (mode 0755).
    std::filesystem::create_directories(socket.parent_path());
    std::filesystem::permissions(socket.parent_path(), std::filesystem::perms(0755));
    // Defaults that cannot run under test, injected instead:
    // - --socket, --runtime: the installed folders under /run belong to the installed helper.
    // - --config: the installed file is the machine's, and without it the helper serves the
    //   group "velmora", which need not exist here (adding it would change the machine's
    //   user database); this file names the member's group, as an administrator's would.
    // - --program-group: the application is not installed under test; the socket probe,
    //   installed set-group-id to a throwaway group as the packages install the program,
    //   stands for it.
    testsupport::Command::writeFile(lab.folder() / "helper.json",
                                    nlohmann::json{{"allowedGroups", {lab.member().gid()}},
                                                   {"socketGroup", lab.member().gid()}}
                                        .dump(),
                                    0600);
    auto command = unit.execStart(VELMORA_HELPER_BUILD_PROGRAM);
    command.insert(command.end(), {"--socket", socket.string(), "--runtime", (lab.folder() / "private").string(), "--config",
                                   (lab.folder() / "helper.json").string(), "--program-group", lab.programGroup().name(),
                                   "--log-stderr"});
    lab.start(unit, command, socket);
    // The unit keeps every capability the helper needs, and what only the helper needs
    // leaves the bound its children inherit.
    EXPECT_EQ(lab.log().find("Missing capability"), std::string::npos) << lab.log();
    EXPECT_EQ(lab.log().find("Cannot "), std::string::npos) << lab.log();

    const std::string uid = std::to_string(lab.member().uid());
    for (const auto& attempt : lab.memberAttempts(VELMORA_MARKING_PRELOAD, VELMORA_SCRUBBING_PRELOAD)) {
        SCOPED_TRACE(attempt.name);
        std::filesystem::remove(lab.preloadMark());
        auto result = lab.callAsMember(attempt.call, socket, versionMethod);
        EXPECT_EQ(result.exitCode, attempt.served ? 0 : 3) << result.output << lab.log();
        if (attempt.served) {
            EXPECT_NE(result.output.find("reply {\"version\""), std::string::npos) << result.output;
        }
        EXPECT_EQ(std::filesystem::exists(lab.preloadMark()), attempt.memberCodeRuns);
    }
    EXPECT_NE(lab.log().find("[DEBUG] refused peer uid " + uid + " gid " + std::to_string(lab.member().gid())),
              std::string::npos)
        << lab.log();
    EXPECT_NE(lab.log().find(": its effective group is " + std::to_string(lab.member().gid()) + ", not the program's group " +
                             std::to_string(lab.programGroup().gid())),
              std::string::npos)
        << lab.log();
    // The process that connected is judged, whatever it runs by the time it is checked.
    EXPECT_EQ(lab.connectThenExecServed(VELMORA_CONNECT_THEN_EXEC, socket, versionMethod, 100), 0);
    // Root passes as it always did, whatever it runs.
    auto root = lab.callAsRoot(lab.otherProgram(), socket, versionMethod);
    EXPECT_EQ(root.exitCode, 0) << root.output;
    EXPECT_TRUE(lab.daemonRuns());
}
