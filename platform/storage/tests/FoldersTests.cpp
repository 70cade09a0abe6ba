#include "platform/storage/Folders.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace fs = std::filesystem;
using platform::Folders;

namespace {

constexpr uid_t member = 61234;  // the user whose folder is looked for
constexpr uid_t other = 65534;   // another user, who made folders first

// The folder privateTemporaryFolder picks when called by the member, in a child process that
// runs as the member; empty when the child failed.
std::string pickedByTheMember(const fs::path& parent, const std::string& name) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return "";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        if (::setresgid(member, member, member) != 0 || ::setresuid(member, member, member) != 0) ::_exit(2);
        const std::string picked = Folders::privateTemporaryFolder(parent, name).string();
        const bool written = ::write(pipeEnds[1], picked.data(), picked.size()) == static_cast<ssize_t>(picked.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(pipeEnds[1]);
    std::string picked;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) picked.append(buffer, static_cast<size_t>(n));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? picked : "";
}

void makeFolder(const fs::path& path, uid_t owner, mode_t mode) {
    ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

} // namespace

// The runtime folder's fallback in a shared temporary folder, against folders another user
// made first under the same names. Runs as root to play both users.
TEST(FoldersTest, PrivateTemporaryFolderPassesOverWhatIsNotTheUsersOwn) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (folders of two users)";
    struct Case {
        const char* what;
        std::function<void(const fs::path& parent, const std::string& name)> prepare;
        const char* expectedSuffix;  // the picked folder's name after "name"
    };
    const Case cases[] = {
        {"nothing there yet: made", [](const fs::path&, const std::string&) {}, ""},
        {"another user's folder", [](const fs::path& p, const std::string& n) { makeFolder(p / n, other, 0700); }, "-1"},
        {"another user's open folder", [](const fs::path& p, const std::string& n) { makeFolder(p / n, other, 0777); }, "-1"},
        {"a link to the member's own folder",
         [](const fs::path& p, const std::string& n) {
             makeFolder(p / "elsewhere", member, 0700);
             ASSERT_EQ(::symlink((p / "elsewhere").c_str(), (p / n).c_str()), 0);
         },
         "-1"},
        {"a file", [](const fs::path& p, const std::string& n) { std::FILE* f = std::fopen((p / n).c_str(), "w"); std::fclose(f); }, "-1"},
        {"the member's own folder, open to others: closed and kept",
         [](const fs::path& p, const std::string& n) { makeFolder(p / n, member, 0755); }, ""},
        {"the first two names taken",
         [](const fs::path& p, const std::string& n) {
             makeFolder(p / n, other, 0700);
             makeFolder(p / (n + "-1"), other, 0700);
         },
         "-2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string pattern = "/tmp/velmora-folders-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        const fs::path parent = pattern;
        ::chmod(parent.c_str(), 01777);  // as shared as /tmp
        const std::string name = "com.quillon.macos.crewvane-" + std::to_string(member);
        c.prepare(parent, name);

        const std::string picked = pickedByTheMember(parent, name);
        EXPECT_EQ(picked, (parent / (name + c.expectedSuffix)).string());
        struct stat info {};
        EXPECT_EQ(::lstat(picked.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_uid, member);
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        // Asked again (the launcher after the program), the same folder.
        EXPECT_EQ(pickedByTheMember(parent, name), picked);
        std::error_code ec;
        fs::remove_all(parent, ec);
    }
}

TEST(FoldersTest, PrivateTemporaryFolderFallsBackToTheHomeWhenEveryNameIsTaken) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (folders of two users)";
    std::string pattern = "/tmp/velmora-folders-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path parent = pattern;
    ::chmod(parent.c_str(), 01777);
    const std::string name = "taken";
    for (int i = 0; i < Folders::maxPrivateFolderAttempts; ++i) {
        makeFolder(parent / (i == 0 ? name : name + "-" + std::to_string(i)), other, 0700);
    }
    // The child keeps the test's home (VELMORA_HOME), so its caches sit there.
    EXPECT_EQ(pickedByTheMember(parent, name), (Folders::caches() / "run").string());
    std::error_code ec;
    fs::remove_all(parent, ec);
}
