#pragma once

#include <sys/types.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace alwayson {

// Whether a process runs the application program and nothing else: the executable the
// kernel started for it (/proc/<pid>/exe, by inode, whatever path it was started by)
// must be the application program, which must be root's and writable by nobody else.
// The process is held by its /proc folder for the whole check and its start time read
// before and after, so a process identifier taken over by another process fails.
class CodeSignValidator {
public:
    // The one error validate throws: the process or a program could not be read.
    class CheckFailed : public std::runtime_error {
    public:
        explicit CheckFailed(const std::string& underlying);
        // "CodeSignValidator check failed with error: Optional(\"…\")"
        std::string description() const { return what(); }
    };

    explicit CodeSignValidator(std::filesystem::path applicationProgram) : applicationProgram_(std::move(applicationProgram)) {}

    // True when the process runs the application program, false when it runs another;
    // throws CheckFailed when either cannot be read (also a process that is gone).
    bool validate(pid_t pid) const;

    // A text as a description of an optional text: Optional("…") with inner quotes and
    // backslashes escaped.
    static std::string optionalDescription(const std::string& text);

private:
    std::filesystem::path applicationProgram_;
};

} // namespace alwayson
