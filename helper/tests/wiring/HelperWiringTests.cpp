// The OpenVPN helper as its unit starts it: the program from its main, with the unit's
// ExecStart= arguments and capability bound, asked over its real socket by a member.
#include "testsupport/DaemonWiringLab.h"
#include "testsupport/UnitCommand.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

namespace {
constexpr const char* versionMethod = "helperVersionWithCompletionHandler:";

std::string asanOptionsWith(const std::string& option) {
    const char* current = std::getenv("ASAN_OPTIONS");
    return current && *current ? std::string(current) + ":" + option : option;
}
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
    // - --app-program: the application is not installed under test; the socket probe, a
    //   program root owns in a folder only root changes, stands for it.
    testsupport::Command::writeFile(lab.folder() / "helper.json",
                                    nlohmann::json{{"allowedGroups", {lab.member().gid()}},
                                                   {"socketGroup", lab.member().gid()}}
                                        .dump(),
                                    0600);
    auto command = unit.execStart(VELMORA_HELPER_BUILD_PROGRAM);
    command.insert(command.end(), {"--socket", socket.string(), "--runtime", (lab.folder() / "private").string(), "--config",
                                   (lab.folder() / "helper.json").string(), "--app-program", lab.program().string(),
                                   "--log-stderr"});
    lab.start(unit, command, socket);
    // The unit keeps every capability the helper needs, and what only the helper needs
    // leaves the bound its children inherit.
    EXPECT_EQ(lab.log().find("Missing capability"), std::string::npos) << lab.log();
    EXPECT_EQ(lab.log().find("Cannot "), std::string::npos) << lab.log();

    const std::string uid = std::to_string(lab.member().uid());
    auto answered = lab.callAsMember(lab.program(), socket, versionMethod);
    EXPECT_EQ(answered.exitCode, 0) << answered.output << lab.log();
    EXPECT_NE(answered.output.find("reply {\"version\""), std::string::npos) << answered.output;

    struct Case {
        std::string name;
        std::filesystem::path caller;
        std::map<std::string, std::string> environment;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"another program of root's", lab.otherProgram(), {}, "not the application program"},
        // The application program with a member's own code loaded into it.
        {"the program with a preloaded library", lab.program(),
         {{"LD_PRELOAD", VELMORA_MARKING_PRELOAD}, {"ASAN_OPTIONS", asanOptionsWith("verify_asan_link_order=0")}},
         "its environment sets LD_PRELOAD"},
        {"the program with a library folder", lab.program(), {{"LD_LIBRARY_PATH", lab.folder().string()}},
         "its environment sets LD_LIBRARY_PATH"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto refused = lab.callAsMember(c.caller, socket, versionMethod, c.environment);
        EXPECT_EQ(refused.exitCode, 3) << refused.output;
        const auto log = lab.log();
        EXPECT_NE(log.find("[DEBUG] refused peer uid " + uid), std::string::npos) << log;
        EXPECT_NE(log.find(": " + c.reason), std::string::npos) << log;
    }
    // Root passes as it always did, whatever it runs.
    auto root = lab.callAsRoot(lab.otherProgram(), socket, versionMethod);
    EXPECT_EQ(root.exitCode, 0) << root.output;
    EXPECT_TRUE(lab.daemonRuns());
}
