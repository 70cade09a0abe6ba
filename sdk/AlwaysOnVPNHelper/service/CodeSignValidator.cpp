#include "AlwaysOnVPNHelper/CodeSignValidator.h"

#include "platform/ExecutableCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace alwayson {

namespace {
std::string errnoText(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// Field 22 of /proc/<pid>/stat, after the command name (which may hold blanks and
// parentheses: it ends at the last ')').
std::optional<unsigned long long> startTime(int folder) {
    int fd = ::openat(folder, "stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[1024];
    ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    std::string text(buffer, static_cast<std::size_t>(n));
    auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // Fields from 3 on follow ") ".
    std::size_t at = close + 2;
    for (int field = 3; field < 22; ++field) {
        at = text.find(' ', at);
        if (at == std::string::npos) return std::nullopt;
        ++at;
    }
    try {
        return std::stoull(text.substr(at, text.find(' ', at) - at));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
} // namespace

CodeSignValidator::CheckFailed::CheckFailed(const std::string& underlying)
    : std::runtime_error("CodeSignValidator check failed with error: " + optionalDescription(underlying)) {}

std::string CodeSignValidator::optionalDescription(const std::string& text) {
    std::string out = "Optional(\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\")";
}

bool CodeSignValidator::validate(pid_t pid) const {
    if (pid <= 0) throw CheckFailed("no process identifier");
    int folder = ::open(("/proc/" + std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) throw CheckFailed(errnoText("process " + std::to_string(pid), errno));
    auto before = startTime(folder);
    struct stat running {};
    int statResult = ::fstatat(folder, "exe", &running, 0);
    int statError = errno;
    auto after = startTime(folder);
    ::close(folder);
    if (statResult != 0) throw CheckFailed(errnoText("the executable of process " + std::to_string(pid), statError));
    if (!before || !after || *before != *after)
        throw CheckFailed("process " + std::to_string(pid) + " ended or was replaced during the check");

    // The application program itself must be one that only root can change.
    if (!platform::ExecutableCheck::isTrusted(applicationProgram_))
        throw CheckFailed(applicationProgram_.string() + " is not a root-owned program that only root can change");
    struct stat application {};
    if (::stat(applicationProgram_.c_str(), &application) != 0)
        throw CheckFailed(errnoText(applicationProgram_.string(), errno));
    return running.st_dev == application.st_dev && running.st_ino == application.st_ino;
}

} // namespace alwayson
