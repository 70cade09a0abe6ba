#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// Whether a process runs the application program and nothing else, for a root daemon that
// must serve only the installed application. The executable the kernel started for it
// (/proc/<pid>/exe, by inode, whatever path it was started by) must be the application
// program, which must be root's and writable by nobody else. Since a member could still
// run that program with code of their own in it, the process must also not be traced and
// must not carry a variable that tells the loader to load something else
// (LD_PRELOAD, LD_LIBRARY_PATH, LD_AUDIT …). The process is held by its /proc folder for
// the whole check and its start time read before and after, so a process identifier
// taken over by another process fails; so does a process in the middle of starting a
// program (its environment not yet laid out).
//
// Reading another user's process (its executable, its environment) needs CAP_SYS_PTRACE
// in a daemon whose capabilities are bounded; the application also makes itself
// non-dumpable, after which only that capability reads them.
class CodeSignValidator {
public:
    // The one error the validator throws: the process or a program could not be read.
    class CheckFailed : public std::runtime_error {
    public:
        explicit CheckFailed(const std::string& underlying);
        // "CodeSignValidator check failed with error: Optional(\"…\")"
        std::string description() const { return what(); }
    };

    // The most of a process's environment read; a larger one is refused unread.
    static constexpr std::size_t maximumEnvironmentSize = 1024 * 1024;

    explicit CodeSignValidator(std::filesystem::path applicationProgram) : applicationProgram_(std::move(applicationProgram)) {}

    const std::filesystem::path& applicationProgram() const { return applicationProgram_; }

    // Why the process is not served ("not the application program", "its environment sets
    // LD_PRELOAD", "it is traced by process N" …), none when it is the application program
    // untouched. Throws CheckFailed when the process or the program cannot be read (also a
    // process that is gone).
    std::optional<std::string> refusal(pid_t pid) const;
    // True when refusal has nothing to say.
    bool validate(pid_t pid) const { return !refusal(pid); }

    // Whether an environment variable changes what the loader loads into a program: every
    // LD_ variable is the loader's, and none is needed by the application.
    static bool isLoaderVariable(std::string_view name);

    // A text as a description of an optional text: Optional("…") with inner quotes and
    // backslashes escaped.
    static std::string optionalDescription(const std::string& text);

private:
    std::filesystem::path applicationProgram_;
};

} // namespace platform
