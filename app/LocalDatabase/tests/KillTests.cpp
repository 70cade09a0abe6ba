#include "CatalogueFixture.h"
#include "DatabaseTestSupport.h"

#include "LocalDatabase/Stores/LocalServerBundlesStorage.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <set>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kGateways = 1000;
const char* kWriterFolder = "VELMORA_DB_KILL_WRITER_FOLDER";
const char* kWriterPipe = "VELMORA_DB_KILL_WRITER_PIPE";

// The child: replaces the catalogue with version A, then B, then A ... for ever, and
// reports each commit with one byte on the pipe. It only ever ends by being killed.
[[noreturn]] void runWriter(const char* folder, int pipe) {
    LocalDatabase database({folder, "com.quillon.macos.crewvane", nullptr});
    LocalServerBundlesStorage storage(nullptr);
    const auto catalogues = std::vector{makeCatalogue(kGateways, 10, "A"), makeCatalogue(kGateways, 10, "B")};
    for (size_t round = 0;; ++round) {
        const auto& catalogue = catalogues[round % 2];
        database.write([&](DatabaseConnection* c) { storage.replaceServerBundles(c, catalogue); });
        char committed = static_cast<char>('A' + round % 2);
        if (::write(pipe, &committed, 1) != 1) std::_Exit(1);
    }
}

// Runs before the test program's main when this program is started as the writer.
const bool kWriterStarted = [] {
    const char* folder = std::getenv(kWriterFolder);
    const char* pipe = std::getenv(kWriterPipe);
    if (folder && pipe) runWriter(folder, std::atoi(pipe));
    return false;
}();

class ChildProcess {
public:
    ~ChildProcess() { stop(); }
    void start(const fs::path& folder, int pipe) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setenv(kWriterFolder, folder.c_str(), 1);
            ::setenv(kWriterPipe, std::to_string(pipe).c_str(), 1);
            ::execl("/proc/self/exe", "kill-test-writer", static_cast<char*>(nullptr));
            std::_Exit(127);
        }
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

TEST_F(DatabaseTest, KilledWriterLeavesTheOldOrTheNewCatalogueNeverAMix) {
    (void)kWriterStarted;
    const auto expected = std::vector{makeCatalogue(kGateways, 10, "A"), makeCatalogue(kGateways, 10, "B")};
    std::mt19937 random(static_cast<unsigned>(::getpid()));
    std::set<char> seen;

    for (int round = 0; round < 4; ++round) {
        database_.reset();
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ChildProcess child;
        child.start(support_, fds[1]);
        ::close(fds[1]);
        // Let at least one catalogue commit, then kill somewhere inside a later replace.
        int wanted = 1 + round % 2;
        for (int commits = 0; commits < wanted; ++commits) {
            char byte;
            ASSERT_EQ(::read(fds[0], &byte, 1), 1) << "the writer ended early";
        }
        std::uniform_int_distribution<int> delay(0, 250);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
        child.stop();
        ::close(fds[0]);

        LogCapture log;
        LocalServerBundlesStorage storage(database());
        auto stored = storage.serverBundles(std::nullopt, std::nullopt);
        EXPECT_TRUE(log.errors().empty()) << log.errors().front();
        ASSERT_FALSE(stored.empty());
        auto top = storage.serverBundles(std::string("private"), std::string("filtration"));
        ASSERT_EQ(top.size(), 1u);
        bool isA = top[0] == expected[0][0];
        bool isB = top[0] == expected[1][0];
        EXPECT_TRUE(isA || isB) << "round " << round << ": a mix of two catalogues";
        char version = isA ? 'A' : 'B';
        EXPECT_EQ(storage.sharedCountryBundles(), *expected[isA ? 0 : 1][1].bundles->at(0).bundles);
        EXPECT_EQ(rowCount("RLMTechnologyIp"), (kGateways + 10) * 16) << "round " << round;
        // The servers' 16 distinct locations, each stored once.
        EXPECT_EQ(rowCount("RLMLocation"), 16) << "round " << round;
        seen.insert(version);
    }
    RecordProperty("versions_seen", std::string(seen.begin(), seen.end()));
}

} // namespace
} // namespace velmora::testing
