// The DNS tool's fuzz target as CTest replays it: a clean exit that leaves nothing in the
// temporary folder behind, however many inputs reached the store.
#include <testsupport/Command.h>
#include <testsupport/TempHome.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

TEST(CommandFuzzReplayTest, ReplayEndsCleanAndLeavesNoTemporaryFolder) {
    testsupport::TempHome home;
    const fs::path temporary = home.path() / "tmp";
    fs::create_directories(temporary);
    const char* previous = std::getenv("TMPDIR");
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv("TMPDIR", temporary.c_str(), 1);
    auto result = testsupport::Command::run({DNS_FUZZ_REPLAY_PATH, DNS_FUZZ_CORPUS});
    if (previous != nullptr) {
        ::setenv("TMPDIR", saved.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }

    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(temporary)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
}
