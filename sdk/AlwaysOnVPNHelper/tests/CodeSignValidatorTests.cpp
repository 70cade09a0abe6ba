/*
 * Checks how CodeSignValidator matches a process identifier to an application path: a yes, a no,
 * or a CheckFailed when the question cannot be answered. A table drives the real processes and
 * files, and a second test fixes the exact wording of the error text.
 */
#include "AlwaysOnVPNHelper/CodeSignValidator.h"

#include "platform/ExecutableCheck.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

using namespace alwayson;

namespace {
// A process that has ended and been reaped: its identifier names nobody (for now).
pid_t endedProcess() {
    pid_t pid = ::fork();
    // _exit skips the exit handlers and buffered output the child inherited from the test program.
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}
} // namespace

TEST(CodeSignValidator, JudgesTheRunningProgramByItsFile) {
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    if (!platform::ExecutableCheck::isTrusted(self)) GTEST_SKIP() << "the test program must be root's own (run as root)";
    struct Case {
        std::string name;
        std::filesystem::path application;
        pid_t pid;
        std::optional<bool> result;  // none: throws
    };
    const std::vector<Case> cases = {
        {"this program is the application", self, ::getpid(), true},
        {"another program is the application", "/bin/true", ::getpid(), false},
        {"a process that has ended", self, endedProcess(), std::nullopt},
        {"no process", self, 0, std::nullopt},
        {"an application program that is missing", "/nonexistent/Velmora", ::getpid(), std::nullopt},
        {"an application program in a folder anyone may change", "/tmp", ::getpid(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CodeSignValidator validator(c.application);
        // Asks whether a verdict is expected at all, not what it is: an expected false still goes
        // to the comparison.
        if (c.result) {
            EXPECT_EQ(validator.validate(c.pid), *c.result);
        } else {
            try {
                validator.validate(c.pid);
                ADD_FAILURE() << "no error";
            } catch (const CodeSignValidator::CheckFailed& e) {
                // rfind from position 0 matches only at the start, so the reason after the quote
                // may vary.
                EXPECT_EQ(e.description().rfind("CodeSignValidator check failed with error: Optional(\"", 0), 0u) << e.description();
            }
        }
    }
}

TEST(CodeSignValidator, DescriptionsEscapeLikeAnOptionalText) {
    EXPECT_EQ(CodeSignValidator::optionalDescription("plain"), "Optional(\"plain\")");
    // Quotes and backslashes each gain a backslash: a "b" \c becomes a \"b\" \\c inside the outer
    // quotes.
    EXPECT_EQ(CodeSignValidator::optionalDescription("a \"b\" \\c"), "Optional(\"a \\\"b\\\" \\\\c\")");
    EXPECT_EQ(CodeSignValidator::CheckFailed("gone").description(),
              "CodeSignValidator check failed with error: Optional(\"gone\")");
}
