// The tunnel service as its unit starts it: the program from its main, with the unit's
// ExecStart= arguments and capability bound, asked over its real socket by a member.
#include "testsupport/DaemonWiringLab.h"
#include "testsupport/UnitCommand.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(TunnelServiceWiring, AnswersAMemberOverItsSocket) {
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
    // - VELMORA_EXTENSIONS_DIR: the providers it starts ahead come from the installed
    //   extensions folder, which may hold an installed copy's; an empty folder of the test's.
    std::filesystem::create_directories(lab.folder() / "extensions");
    auto command = unit.execStart(VELMORA_TUNNELS_BUILD_PROGRAM);
    command.insert(command.begin(), {"/usr/bin/env", "VELMORA_EXTENSIONS_DIR=" + (lab.folder() / "extensions").string()});
    command.insert(command.end(), {"--socket", socket.string(), "--data", (lab.folder() / "data").string(), "--runtime",
                                   (lab.folder() / "tunnels-run").string(), "--group", lab.member().name(), "--log-stderr"});
    lab.start(unit, command, socket);

    auto answered = lab.callAsMember(lab.program(), socket, "loadProfiles");
    EXPECT_EQ(answered.exitCode, 0) << answered.output << lab.log();
    EXPECT_NE(answered.output.find("reply {\"text\""), std::string::npos) << answered.output;
    // The service judges its callers by the kernel's credentials alone (root, or a member
    // of its group); it has no check of the caller's program, so a process that is not the
    // application program is not told apart here.
    EXPECT_TRUE(lab.daemonRuns());
}
