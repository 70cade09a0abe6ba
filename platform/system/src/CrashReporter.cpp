#include "platform/system/CrashReporter.h"

#include "platform/base/BundleInfo.h"
#include "platform/system/CrashReport.h"
#include "platform/storage/Folders.h"
#include "platform/base/PlatformLog.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

namespace platform {

namespace {

constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr const char* reportExtension = ".report";
constexpr const char* partialExtension = ".partial";

// What the handler needs, made before any crash: it may not allocate, lock or format.
char reportPath[1024];
char partialPath[1024];
char versionText[80];
std::atomic<bool> started{false};
std::atomic<bool> handling{false};
// Room to run the handler when the crash is a stack overflow on the main thread; the
// threads the program starts make their own (SignalStack).
alignas(16) char alternateStack[64 * 1024];

void writeAll(int fd, const char* text, std::size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, text, length);
        if (n <= 0) return;
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}
void writeText(int fd, const char* text) { writeAll(fd, text, std::strlen(text)); }

void writeNumber(int fd, unsigned long long value, unsigned base) {
    char digits[32];
    int at = sizeof digits;
    do {
        unsigned d = static_cast<unsigned>(value % base);
        digits[--at] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        value /= base;
    } while (value != 0 && at > 2);
    if (base == 16) {
        digits[--at] = 'x';
        digits[--at] = '0';
    }
    writeAll(fd, digits + at, sizeof digits - static_cast<std::size_t>(at));
}

bool parseHexPrefix(const char* text, std::size_t length, std::size_t& at, unsigned long long& value) {
    std::size_t begin = at;
    value = 0;
    while (at < length) {
        char c = text[at];
        unsigned d;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else break;
        value = value * 16 + d;
        ++at;
    }
    return at > begin;
}

// Copies the lines of /proc/self/maps that hold one of the frames, so the sender can name
// each frame's module and offset; only those, and only read/write calls.
void writeMaps(int fd, void* const* frames, int count) {
    int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0) return;
    char chunk[4096];
    char line[512];
    std::size_t lineLength = 0;
    int written = 0;
    auto finishLine = [&] {
        std::size_t at = 0;
        unsigned long long start = 0, end = 0;
        if (parseHexPrefix(line, lineLength, at, start) && at < lineLength && line[at] == '-' &&
            parseHexPrefix(line, lineLength, ++at, end)) {
            for (int i = 0; i < count; ++i) {
                auto address = reinterpret_cast<unsigned long long>(frames[i]);
                if (address >= start && address < end && written < CrashReport::maxMaps) {
                    writeText(fd, "map ");
                    writeAll(fd, line, lineLength);
                    writeText(fd, "\n");
                    ++written;
                    break;
                }
            }
        }
        lineLength = 0;
    };
    for (;;) {
        ssize_t n = ::read(maps, chunk, sizeof chunk);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] == '\n') finishLine();
            else if (lineLength < sizeof line) line[lineLength++] = chunk[i];
        }
    }
    if (lineLength > 0) finishLine();
    ::close(maps);
}

void onFatalSignal(int signal, siginfo_t* info, void*) {
    // The handler is reset to the default action on entry (SA_RESETHAND): a second fault,
    // here or in another thread, simply ends the process.
    if (!handling.exchange(true)) {
        // backtrace() was called once at start, so its unwinder is loaded: it allocates nothing now.
        void* frames[CrashReport::maxFrames];
        int count = ::backtrace(frames, CrashReport::maxFrames);
        int fd = ::open(partialPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            writeText(fd, CrashReport::header);
            writeText(fd, "\nsignal ");
            writeNumber(fd, static_cast<unsigned>(signal), 10);
            writeText(fd, "\naddress ");
            writeNumber(fd, reinterpret_cast<unsigned long long>(info ? info->si_addr : nullptr), 16);
            writeText(fd, "\nversion ");
            writeText(fd, versionText);
            writeText(fd, "\nthread ");
            writeNumber(fd, static_cast<unsigned long long>(::syscall(SYS_gettid)), 10);
            writeText(fd, "\n");
            for (int i = 0; i < count; ++i) {
                writeText(fd, "frame ");
                writeNumber(fd, reinterpret_cast<unsigned long long>(frames[i]), 16);
                writeText(fd, "\n");
            }
            writeMaps(fd, frames, count);
            writeText(fd, "end\n");
            ::fsync(fd);
            ::close(fd);
            // Only a whole report gets the name the sender looks for.
            ::rename(partialPath, reportPath);
        }
    }
    // The default action once the handler returns: the signal is blocked while it runs,
    // so it stays pending until then (a fault from the code itself also recurs).
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    ::sigaction(signal, &defaultAction, nullptr);
    ::raise(signal);
}

bool copyInto(char* target, std::size_t size, const std::string& text) {
    if (text.size() + 1 > size) return false;
    std::memcpy(target, text.c_str(), text.size() + 1);
    return true;
}

// Taken (2xx) or refused for good (4xx): the same bytes would get the same answer again.
// Anything else (no answer, a server's failure, "too many", "too slow") may go better at a
// later start, so the report stays.
bool isFinalAnswer(int status) {
    if (status == 408 || status == 429) return false;
    return (status >= 200 && status < 300) || (status >= 400 && status < 500);
}

std::string readSmallFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string text(CrashReport::maxFileBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

} // namespace

CrashReporter::CrashReporter(Options options) : options_(std::move(options)) {
    if (options_.version.empty())
        options_.version = std::string(BundleInfo::shortVersion) + " (" + BundleInfo::buildVersion + ")";
}

CrashReporter::~CrashReporter() = default;

bool CrashReporter::isValidKey(const std::string& key) {
    return key.size() == 32 &&
           std::all_of(key.begin(), key.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool CrashReporter::start(const Configuration& configuration) {
    if (!isValidKey(configuration.apiKey)) {
        PlatformLog::error("[CrashReporter] Not started: the key is not 32 lower-case hexadecimal characters");
        return false;
    }
    if (!Folders::ensure(options_.reportsFolder, 0700)) {
        PlatformLog::error("[CrashReporter] Not started: no reports folder");
        return false;
    }
    if (started.exchange(true)) return false;
    const auto stem = "crash-" + std::to_string(std::time(nullptr)) + "-" + std::to_string(::getpid());
    const auto folder = options_.reportsFolder;
    if (!copyInto(reportPath, sizeof reportPath, (folder / (stem + reportExtension)).string()) ||
        !copyInto(partialPath, sizeof partialPath, (folder / (stem + partialExtension)).string()) ||
        !copyInto(versionText, sizeof versionText, options_.version)) {
        started = false;
        return false;
    }
    // The first call loads the unwinder (libgcc_s), which a handler may not do.
    void* warm[4];
    ::backtrace(warm, 4);
    stack_t stack {};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = &onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : fatalSignals) ::sigaction(signal, &action, nullptr);
    sendPending(configuration.apiKey);
    return true;
}

void CrashReporter::sendPending(const std::string& apiKey) {
    struct Pending {
        std::filesystem::path file;
        std::filesystem::file_time_type written;
    };
    std::vector<Pending> pending;
    std::error_code ec;
    const auto now = std::filesystem::file_time_type::clock::now();
    for (const auto& entry : std::filesystem::directory_iterator(options_.reportsFolder, ec)) {
        const auto& file = entry.path();
        if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
        auto written = std::filesystem::last_write_time(file, ec);
        if (ec) continue;
        // A report cut short by the end of its process is no report.
        if (file.extension() == partialExtension || now - written > maxAge) {
            std::filesystem::remove(file, ec);
            continue;
        }
        if (file.extension() == reportExtension) pending.push_back({file, written});
    }
    std::sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) { return a.written > b.written; });
    for (std::size_t i = maxReports; i < pending.size(); ++i) std::filesystem::remove(pending[i].file, ec);
    if (pending.size() > static_cast<std::size_t>(maxReports)) pending.resize(maxReports);
    if (pending.empty()) return;

    HttpSessionConfiguration configuration;
    configuration.trustedCertificates = options_.trustedCertificates;
    configuration.maximumResponseBytes = 64 * 1024;
    session_ = std::make_unique<HttpSession>(configuration);
    for (const auto& report : pending) {
        auto parsed = CrashReport::parse(readSmallFile(report.file));
        if (!parsed) {
            PlatformLog::error("[CrashReporter] Removed a malformed report");
            std::filesystem::remove(report.file, ec);
            continue;
        }
        HttpRequest request;
        request.method = "POST";
        request.url = options_.serviceURL;
        request.headers.set("Content-Type", "application/json");
        request.headers.set(apiKeyHeader, apiKey);
        request.body = parsed->json();
        request.timeout = std::chrono::seconds(30);
        auto file = report.file;
        ++*outstanding_;
        session_->dataTask(std::move(request), [file, outstanding = outstanding_](HttpResult result) {
            if (result.response && isFinalAnswer(result.response->statusCode)) {
                std::error_code removeError;
                std::filesystem::remove(file, removeError);
            }
            --*outstanding;
        })->resume();
    }
}

} // namespace platform
