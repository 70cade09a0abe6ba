/*
 * Checks that a process is judged by the program file it runs, and that a process of the right
 * program is still refused when it carries loader variables or a tracer. validate answers yes or
 * no and throws CheckFailed when it cannot judge, while refusal gives the reason as text, or
 * nothing if there is none. The processes are real: this test program, forked children and a
 * system program standing in for the application. Tests that need a program file accepted by
 * ExecutableCheck skip when it is not.
 */
#include "platform/CodeSignValidator.h"

#include "platform/ExecutableCheck.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/Command.h"
#include "testsupport/TempHome.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {
// A process that has ended and been reaped: its identifier names nobody (for now).
pid_t reapedProcessId() {
    pid_t pid = ::fork();
    // _exit leaves at once, so the child does not run the test program's exit handlers or flush
    // its copied output buffers.
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}
} // namespace

TEST(CodeSignValidator, JudgesTheRunningProgramByItsFile) {
    // The kernel's own link gives the path of the running file, whatever name the test was started
    // under.
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    if (!platform::ExecutableCheck::isTrusted(self)) GTEST_SKIP() << "the test program must be root's own (run as root)";
    struct Case {
        std::string name;
        std::filesystem::path application;
        pid_t pid;
        std::optional<bool> result;  // none: throws
    };
    // A different program is an answer, false. A process that is not there, or an application path
    // that is missing or open to change, leaves nothing to compare, so validate must throw instead
    // of answering false.
    const std::vector<Case> cases = {
        {"this program is the application", self, ::getpid(), true},
        {"another program is the application", "/bin/true", ::getpid(), false},
        {"a process that has ended", self, reapedProcessId(), std::nullopt},
        {"no process", self, 0, std::nullopt},
        {"an application program that is missing", "/nonexistent/Velmora", ::getpid(), std::nullopt},
        {"an application program in a folder anyone may change", "/tmp", ::getpid(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built outside the try block, so constructing with a missing or unsuitable application
        // must not throw. The problem may only surface in validate.
        CodeSignValidator validator(c.application);
        if (c.result) {
            EXPECT_EQ(validator.validate(c.pid), *c.result);
        } else {
            try {
                validator.validate(c.pid);
                ADD_FAILURE() << "no error";
            } catch (const CodeSignValidator::CheckFailed& e) {
                // rfind from position 0 tests for a prefix. The reason after it differs from case
                // to case, so it is left open.
                EXPECT_EQ(e.description().rfind("CodeSignValidator check failed with error: Optional(\"", 0), 0u) << e.description();
            }
        }
    }
}

TEST(CodeSignValidator, DescriptionsEscapeLikeAnOptionalText) {
    EXPECT_EQ(CodeSignValidator::optionalDescription("plain"), "Optional(\"plain\")");
    // Quotes and backslashes each gain a backslash: a "b" \c becomes a \"b\" \\c between the outer
    // quotes.
    EXPECT_EQ(CodeSignValidator::optionalDescription("a \"b\" \\c"), "Optional(\"a \\\"b\\\" \\\\c\")");
    EXPECT_EQ(CodeSignValidator::CheckFailed("gone").description(),
              "CodeSignValidator check failed with error: Optional(\"gone\")");
}

namespace {
// Run with the argument 30, it stays alive longer than the waits of up to 10 seconds below.
constexpr const char* validatorStandInProgram = "/usr/bin/sleep";

// Variables that together are longer than `size`.
std::map<std::string, std::string> filler(std::size_t size) {
    std::map<std::string, std::string> variables;
    // Adds one piece more than fits: a size of 128 KiB gives i = 0, 1 and 2, so 192 KiB of values.
    // The values alone exceed the size, whatever the names add.
    for (std::size_t i = 0; i * 64 * 1024 <= size; ++i) variables["FILLER" + std::to_string(i)] = std::string(64 * 1024, 'x');
    return variables;
}

// Whether the process has become the program and its exec has finished (the check itself
// refuses to judge before that), so the check sees what the program will run with.
bool becameProgram(pid_t pid, const std::filesystem::path& program) {
    const std::filesystem::path folder = "/proc/" + std::to_string(pid);
    return testsupport::Command::waitFor(
        [&] {
            std::error_code ec;
            // Compares the files themselves and not their paths, so a symbolic link on the way
            // does not matter. Errors go into ec, so a link that cannot be read yet means another
            // try and not an exception.
            if (!std::filesystem::equivalent(std::filesystem::read_symlink(folder / "exe", ec), program, ec)) return false;
            try {
                // The answer is ignored on purpose: a refusal is a judgement too, and only
                // CheckFailed means that it is too early.
                CodeSignValidator(program).refusal(pid);
                return true;
            } catch (const CodeSignValidator::CheckFailed&) {
                return false;
            }
        },
        10s);
}
} // namespace

// The application program itself, with someone else's code in it: a library the loader was
// told to load, a tracer. A real process of the program, refused for what it carries.
TEST(CodeSignValidator, RefusesTheProgramCarryingOtherCode) {
    if (!ExecutableCheck::isTrusted(validatorStandInProgram)) GTEST_SKIP() << validatorStandInProgram << " is not root's own";
    testsupport::TempHome home;
    const auto mark = home.path() / "preload-ran";
    const CodeSignValidator validator(validatorStandInProgram);
    struct Case {
        std::string name;
        std::map<std::string, std::string> environment;
        std::optional<std::string> refusal;
    };
    // The name has to begin with LD_: MY_LD_PRELOAD passes, while LD_BIND_NOW is refused although
    // it names no library.
    const std::vector<Case> cases = {
        {"untouched", {}, std::nullopt},
        {"a variable that only looks like the loader's", {{"MY_LD_PRELOAD", VELMORA_MARKING_PRELOAD}}, std::nullopt},
        {"a preloaded library", {{"LD_PRELOAD", VELMORA_MARKING_PRELOAD}, {"VELMORA_PRELOAD_MARK", mark.string()}},
         "its environment sets LD_PRELOAD"},
        {"a library folder", {{"LD_LIBRARY_PATH", home.path().string()}}, "its environment sets LD_LIBRARY_PATH"},
        {"an audit library", {{"LD_AUDIT", VELMORA_MARKING_PRELOAD}}, "its environment sets LD_AUDIT"},
        {"another loader variable", {{"LD_BIND_NOW", "1"}}, "its environment sets LD_BIND_NOW"},
        // Read no further than the bound: refused unread.
        // In pieces, since one variable is at most 128 KiB.
        {"an environment beyond the bound", filler(CodeSignValidator::maximumEnvironmentSize),
         "its environment is larger than " + std::to_string(CodeSignValidator::maximumEnvironmentSize) + " bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ChildProcess process({validatorStandInProgram, "30"}, c.environment);
        ASSERT_TRUE(process.started());
        // Before its exec, a forked child still shows the test program's file and environment, so
        // judging it earlier would test the wrong thing.
        ASSERT_TRUE(becameProgram(process.pid(), validatorStandInProgram));
        if (c.environment.count("VELMORA_PRELOAD_MARK")) {
            // The library's code really runs inside the program.
            EXPECT_TRUE(testsupport::Command::waitFor([&] { return std::filesystem::exists(mark); }, 10s));
        }
        EXPECT_EQ(validator.refusal(process.pid()), c.refusal);
        // Both methods must agree: validate is true exactly when refusal has no reason to give.
        EXPECT_EQ(validator.validate(process.pid()), !c.refusal);
        process.stop();
    }
}

TEST(CodeSignValidator, RefusesATracedProgram) {
    if (!ExecutableCheck::isTrusted(validatorStandInProgram)) GTEST_SKIP() << validatorStandInProgram << " is not root's own";
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execl(validatorStandInProgram, validatorStandInProgram, "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The tracee stops at its exec, under this process's trace.
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // If the exec had failed, the child would have ended with 127 instead of stopping, and there
    // would be no traced program to judge.
    ASSERT_TRUE(WIFSTOPPED(status));
    // Must be asked while the child is stopped and alive. The tracer is this process, because
    // PTRACE_TRACEME makes the parent the tracer.
    EXPECT_EQ(CodeSignValidator(validatorStandInProgram).refusal(pid), "it is traced by process " + std::to_string(::getpid()));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}
