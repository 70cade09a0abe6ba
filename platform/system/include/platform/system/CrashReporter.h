#pragma once

#include "platform/http/HttpSession.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

// The crash reporter (where macOS programs link a crash-reporting SDK). Started once with
// its configuration, it installs a handler for the fatal signals (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT) that writes a small report (CrashReport) into the reports folder with
// async-signal-safe calls only, then lets the signal's default action end the process, so
// the exit status still tells of the crash. The reports earlier runs left are sent to the
// crash-reporting service with the key; one the service took (2xx) or refused for good
// (4xx other than 408 and 429) is removed, as the same bytes would get the same answer;
// one that found no service, or an answer that may change (5xx, 408, 429), stays for a
// later start. At most maxReports stay, none older than maxAge; a report cut
// short or malformed is removed unsent. Nothing of the outcome reaches the caller.
class CrashReporter {
public:
    struct Configuration {
        // The service's key: 32 lower-case hexadecimal characters.
        std::string apiKey;
    };

    struct Options {
        std::filesystem::path reportsFolder;
        // Where reports are posted (https, or http to a loopback stand-in).
        std::string serviceURL;
        // Certificates (PEM) to trust instead of the system's store.
        std::optional<std::filesystem::path> trustedCertificates;
        // The program's version in reports: the bundle's when empty.
        std::string version;
    };

    static constexpr int maxReports = 5;
    static constexpr std::chrono::hours maxAge{24 * 7};
    static constexpr const char* apiKeyHeader = "X-API-Key";

    explicit CrashReporter(Options options);
    ~CrashReporter();
    CrashReporter(const CrashReporter&) = delete;
    CrashReporter& operator=(const CrashReporter&) = delete;

    // Installs the handler and sends what earlier runs left. False when the key is not
    // 32 lower-case hexadecimal characters, the folder cannot be made, or a reporter of
    // this process has already started (the handler is process-wide).
    bool start(const Configuration& configuration);

    // Whether reports this start found still wait for the service's answer (or its absence).
    bool isSending() const { return outstanding_->load() > 0; }

    static bool isValidKey(const std::string& key);
    const Options& options() const { return options_; }

private:
    void sendPending(const std::string& apiKey);

    Options options_;
    std::unique_ptr<HttpSession> session_;
    // Answers still awaited; shared with the completions, which may run after the reporter is gone.
    std::shared_ptr<std::atomic<int>> outstanding_ = std::make_shared<std::atomic<int>>(0);
};

} // namespace platform
