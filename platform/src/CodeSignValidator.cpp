#include "platform/CodeSignValidator.h"

#include "platform/ExecutableCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {
std::string errnoText(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// At most `limit` bytes of a file of the process's /proc folder, and whether there was
// more; none (errno set) when it cannot be read.
struct Contents {
    std::string text;
    bool truncated = false;
};
std::optional<Contents> readBounded(int folder, const char* name, std::size_t limit) {
    int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    Contents contents;
    char buffer[4096];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            ::close(fd);
            errno = error;
            return std::nullopt;
        }
        if (n == 0) break;
        std::size_t room = limit - contents.text.size();
        if (static_cast<std::size_t>(n) > room) {
            contents.text.append(buffer, room);
            contents.truncated = true;
            break;
        }
        contents.text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return contents;
}

// What /proc/<pid>/stat tells of the program the process runs: its start time (field
// 22), where its code starts (field 26) and where its environment lies (fields 50 and 51).
// An exec puts the new program in place (/proc/<pid>/exe) before it lays out the
// environment, field by field and string by string, and sets the code's start only after
// that: zero there means the exec is not finished. The command name (field 2) may hold
// blanks and parentheses: it ends at the last ')'.
struct StatFields {
    unsigned long long startTime = 0;
    unsigned long long codeStart = 0;
    unsigned long long environmentStart = 0;
    unsigned long long environmentEnd = 0;
    bool operator==(const StatFields&) const = default;
};
std::optional<StatFields> statFields(int folder) {
    auto stat = readBounded(folder, "stat", 4096);
    if (!stat || stat->truncated) return std::nullopt;
    const std::string& text = stat->text;
    auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    auto field = [&](int wanted) -> std::optional<unsigned long long> {
        // Fields from 3 on follow ") ".
        std::size_t at = close + 2;
        for (int number = 3; number < wanted; ++number) {
            at = text.find(' ', at);
            if (at == std::string::npos) return std::nullopt;
            ++at;
        }
        try {
            return std::stoull(text.substr(at, text.find(' ', at) - at));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    auto start = field(22), codeStart = field(26), environmentStart = field(50), environmentEnd = field(51);
    if (!start || !codeStart || !environmentStart || !environmentEnd) return std::nullopt;
    return StatFields{*start, *codeStart, *environmentStart, *environmentEnd};
}

// The TracerPid line of /proc/<pid>/status: 0 when nobody traces the process.
std::optional<long> tracer(const std::string& status) {
    static constexpr std::string_view key = "\nTracerPid:";
    auto at = status.find(key);
    if (at == std::string::npos) return std::nullopt;
    at += key.size();
    while (at < status.size() && (status[at] == '\t' || status[at] == ' ')) ++at;
    try {
        return std::stol(status.substr(at, status.find('\n', at) - at));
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

bool CodeSignValidator::isLoaderVariable(std::string_view name) { return name.rfind("LD_", 0) == 0; }

std::optional<std::string> CodeSignValidator::refusal(pid_t pid) const {
    if (pid <= 0) throw CheckFailed("no process identifier");
    const std::string process = "process " + std::to_string(pid);
    int folder = ::open(("/proc/" + std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) throw CheckFailed(errnoText(process, errno));
    auto before = statFields(folder);
    struct stat running {};
    int statResult = ::fstatat(folder, "exe", &running, 0);
    int statError = errno;
    auto status = readBounded(folder, "status", 64 * 1024);
    int statusError = errno;
    auto environment = readBounded(folder, "environ", maximumEnvironmentSize);
    int environmentError = errno;
    auto after = statFields(folder);
    ::close(folder);
    if (statResult != 0) throw CheckFailed(errnoText("the executable of " + process, statError));
    if (!before || !after || before->startTime != after->startTime)
        throw CheckFailed(process + " ended or was replaced during the check");

    // The application program itself must be one that only root can change.
    if (!ExecutableCheck::isTrusted(applicationProgram_))
        throw CheckFailed(applicationProgram_.string() + " is not a root-owned program that only root can change");
    struct stat application {};
    if (::stat(applicationProgram_.c_str(), &application) != 0) throw CheckFailed(errnoText(applicationProgram_.string(), errno));
    if (running.st_dev != application.st_dev || running.st_ino != application.st_ino) return "not the application program";

    // The right program, but someone else's code may run in it: a tracer can change it at
    // will, and the loader loads whatever these variables name before main runs. Another
    // user's environment is readable only once the program has made itself non-dumpable
    // (its /proc files are root's then), as the application does first thing: before
    // that, or in any other process of a member, the read fails and so does the check.
    if (!status) throw CheckFailed(errnoText("the status of " + process, statusError));
    if (!environment) throw CheckFailed(errnoText("the environment of " + process, environmentError));
    // An exec that has put the new program in place has not yet laid out its environment:
    // the check must see the environment of the program it judges, whole.
    if (*before != *after || after->codeStart == 0 || after->environmentStart == 0 ||
        (!environment->truncated && environment->text.size() != after->environmentEnd - after->environmentStart))
        throw CheckFailed(process + " was starting a program during the check");
    auto tracedBy = tracer(status->text);
    if (!tracedBy) throw CheckFailed("the status of " + process + " names no tracer field");
    if (*tracedBy != 0) return "it is traced by process " + std::to_string(*tracedBy);
    if (environment->truncated)
        return "its environment is larger than " + std::to_string(maximumEnvironmentSize) + " bytes";
    const std::string& text = environment->text;
    for (std::size_t at = 0; at < text.size();) {
        auto end = text.find('\0', at);
        if (end == std::string::npos) end = text.size();
        std::string_view entry(text.data() + at, end - at);
        auto name = entry.substr(0, entry.find('='));
        if (isLoaderVariable(name)) return "its environment sets " + std::string(name);
        at = end + 1;
    }
    return std::nullopt;
}

} // namespace platform
