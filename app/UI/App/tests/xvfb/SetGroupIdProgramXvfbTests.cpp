// The program as the packages install it, set-group-id to a group of its own, on a desktop.
// Such a process runs in secure-execution mode: libdbus then ignores the session bus's
// address in the environment, and the sanitizers their options.

#include "XvfbSessionTest.h"

#include "testsupport/Command.h"
#include "testsupport/ThrowawayGroup.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace velmora::xvfb {
namespace {

// The group ids of a running process: real, effective, saved, filesystem.
std::vector<gid_t> groupIds(pid_t pid) {
    std::istringstream lines(testsupport::Command::readFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("Gid:", 0) != 0) continue;
        std::istringstream words(line.substr(4));
        std::vector<gid_t> ids;
        for (gid_t id = 0; words >> id;) ids.push_back(id);
        return ids;
    }
    return {};
}

class SetGroupIdProgramTest : public XvfbSessionTest {
protected:
    void SetUp() override {
        XvfbSessionTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // A copy of the build's program, root's and set-group-id to a throwaway group, in a
        // folder of root's that the desktop user may enter.
        group_ = std::make_unique<labsupport::ThrowawayGroup>();
        std::string pattern = "/tmp/velmora-setgid-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
        program = folder_ / "Velmora";
        fs::copy_file(VELMORA_PROGRAM, program);
        ASSERT_EQ(::chown(program.c_str(), 0, group_->gid()), 0);
        ASSERT_EQ(::chmod(program.c_str(), 02755), 0);
    }

    void TearDown() override {
        XvfbSessionTest::TearDown();
        std::error_code ec;
        if (!folder_.empty()) fs::remove_all(folder_, ec);
        group_.reset();
    }

    std::unique_ptr<labsupport::ThrowawayGroup> group_;
    fs::path folder_;
};

TEST_F(SetGroupIdProgramTest, RegistersItsItemOnTheSessionBusAndEndsWithZero) {
    seedSignedInMember();
    velmora = startVelmora({}, "velmora.out");
    // The status item reaches the watcher through the session bus named in the environment.
    ASSERT_TRUE(waitFor([&] { return !registeredItem().empty() || !velmora->isRunning(); }, launchLimit)) << diagnostics();
    ASSERT_TRUE(velmora->isRunning()) << diagnostics();
    EXPECT_FALSE(registeredItem().empty()) << diagnostics();

    // It runs with the group, as installed: effective the program's, real and filesystem the member's.
    const auto ids = groupIds(velmora->pid());
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids[0], 65534u);
    EXPECT_EQ(ids[1], group_->gid());
    EXPECT_EQ(ids[3], 65534u);

    ASSERT_TRUE(waitUntilLaunched(launchLimit)) << diagnostics();
    // SIGTERM ends it with 0: in a sanitizer build, nothing fails at the exit for the group.
    velmora->signal(SIGTERM);
    EXPECT_EQ(velmora->waitFor(60s), 0) << velmora->output();
}

} // namespace
} // namespace velmora::xvfb
