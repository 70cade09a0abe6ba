// The crash reporter as the installed program runs it: a probe program goes through the
// application's start (the shared core factory with its default inputs, the application
// delegate's launch) with only the home folder and the service address pointed at this
// test's copies, crashes on purpose, and a second start sends what the crash left to the
// service's stand-in over loopback HTTPS. As root the probe runs as a throwaway member.
#include "Core/CrashReportingSetting.h"

#include "platform/base/BundleInfo.h"
#include "platform/system/CrashReport.h"
#include "platform/system/CrashReporter.h"
#include "platform/storage/Folders.h"

#include "testsupport/Command.h"
#include "testsupport/LocalService.h"
#include "testsupport/TempHome.h"
#include "testsupport/ThrowawayUser.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct ProbeExit {
    pid_t pid = 0;       // also the probe's main thread id
    int signal = 0;      // the signal that ended it, 0 when it exited
    int code = -1;       // the exit status, when it exited
    std::string output;
};

class CrashReportingTest : public ::testing::Test {
public:
    void SetUp() override {
        testsupport::LocalService::Options options;
        options.recordRequests = true;
        service = std::make_unique<testsupport::LocalService>(options);
        // The member reads the setting and the CA from its own home.
        const auto ca = home.path() / "service-ca.pem";
        fs::copy_file(service->caCertificate(), ca);
        ::chmod(ca.c_str(), 0644);
        settingFile = home.path() / "local-service.json";
        const auto url = service->serviceURL();
        testsupport::Command::writeFile(
            settingFile, nlohmann::json{{"auth_url", url}, {"api_url", url}, {"ca_certificate", ca.string()}}.dump(), 0644);
        reports = platform::Folders::applicationSupport() / platform::BundleInfo::identifier / "CrashReports";
        if (::geteuid() == 0) member = std::make_unique<labsupport::ThrowawayUser>();
        auto setting = velmora::CrashReportingSetting::shipped();
        ASSERT_TRUE(setting.has_value()) << "no crash-reporting setting among the resources";
        shippedKey = setting->apiKey;
    }

    // The member owns its home, as a real one would.
    void handOver() {
        if (!member) return;
        for (const auto& entry : fs::recursive_directory_iterator(home.path()))
            ::lchown(entry.path().c_str(), member->uid(), member->gid());
        ::chown(home.path().c_str(), member->uid(), member->gid());
    }

    ProbeExit runProbe(const std::string& mode, const std::vector<std::string>& extraEnvironment = {}) {
        handOver();
        std::vector<std::string> argv;
        if (member)
            argv = {"/usr/bin/setpriv", "--reuid", std::to_string(member->uid()), "--regid", std::to_string(member->gid()),
                    "--clear-groups", "--"};
        argv.push_back(VELMORA_CRASH_PROBE);
        argv.push_back(mode);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            bool replaced = entry.rfind("VELMORA_LOCAL_SERVICE=", 0) == 0 || entry.rfind("VELMORA_HOME=", 0) == 0;
            for (const auto& extra : extraEnvironment)
                replaced = replaced || entry.rfind(extra.substr(0, extra.find('=') + 1), 0) == 0;
            if (!replaced) env.push_back(entry);
        }
        env.push_back("VELMORA_HOME=" + home.path().string());
        env.push_back("VELMORA_LOCAL_SERVICE=" + settingFile.string());
        env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
        std::vector<char*> args, envp;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const auto output = home.path() / ("probe-" + mode + ".out");
        fs::remove(output);
        const std::string outputPath = output.string();

        pid_t pid = ::fork();
        if (pid == 0) {
            // No core file: the crash is on purpose.
            struct rlimit none {0, 0};
            ::setrlimit(RLIMIT_CORE, &none);
            int fd = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        ProbeExit result;
        if (pid < 0) return result;
        result.pid = pid;
        int status = 0;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > limit) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
        if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
        result.output = testsupport::Command::readFile(output);
        return result;
    }

    std::vector<fs::path> filesIn(const std::string& extension) const {
        std::vector<fs::path> found;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(reports, ec))
            if (entry.path().extension() == extension) found.push_back(entry.path());
        return found;
    }

    std::vector<testsupport::RecordedRequest> sent() const { return service->service().requests("/v1/crash-reports"); }

    testsupport::TempHome home;
    std::unique_ptr<testsupport::LocalService> service;
    std::unique_ptr<labsupport::ThrowawayUser> member;
    fs::path settingFile;
    fs::path reports;
    std::string shippedKey;
};

} // namespace

// The program's own start installs the handler: a crash leaves one whole report with the
// signal, the fault address, the version, the thread and the stack, and the process still
// ends by the signal. The next start sends it with the key and removes it; what is sent
// holds nothing of the member, the session or the machine.
TEST_F(CrashReportingTest, CrashOnPurposeIsReportedAtTheNextStart) {
    struct Case {
        const char* mode;
        int signal;
        std::optional<std::uint64_t> faultAddress;
    };
    const Case cases[] = {{"segv", SIGSEGV, 0x10}, {"abort", SIGABRT, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        service->service().clearRequests();
        auto crashed = runProbe(c.mode);
        EXPECT_EQ(crashed.signal, c.signal) << "exit " << crashed.code << "\n" << crashed.output;
        auto written = filesIn(".report");
        ASSERT_EQ(written.size(), 1u) << crashed.output;
        EXPECT_TRUE(filesIn(".partial").empty());
        auto report = platform::CrashReport::parse(testsupport::Command::readFile(written[0]));
        ASSERT_TRUE(report.has_value()) << testsupport::Command::readFile(written[0]);
        EXPECT_EQ(report->signal, c.signal);
        if (c.faultAddress) {
            EXPECT_EQ(report->faultAddress, *c.faultAddress);
        }
        EXPECT_EQ(report->version, std::string(platform::BundleInfo::shortVersion) + " (" + platform::BundleInfo::buildVersion + ")");
        EXPECT_GT(report->threadId, 0);
        ASSERT_FALSE(report->frames.empty());
        bool probeFrame = false;
        for (const auto& frame : report->frames) probeFrame = probeFrame || frame.module == "crash_probe";
        EXPECT_TRUE(probeFrame) << "no frame names the program's own module";

        auto next = runProbe("send");
        EXPECT_EQ(next.code, 0) << next.output;
        EXPECT_NE(next.output.find("left 0"), std::string::npos) << next.output;
        auto requests = sent();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].header(platform::CrashReporter::apiKeyHeader), shippedKey);
        EXPECT_FALSE(requests[0].header("Authorization").has_value());
        auto body = nlohmann::json::parse(requests[0].body);
        std::set<std::string> keys;
        for (const auto& [key, value] : body.items()) keys.insert(key);
        EXPECT_EQ(keys, (std::set<std::string>{"signal", "signal_name", "fault_address", "version", "thread_id", "frames"}));
        EXPECT_EQ(body["signal"], c.signal);
        EXPECT_EQ(body["frames"].size(), report->frames.size());
        EXPECT_EQ(requests[0].body.find(home.path().string()), std::string::npos) << "the home folder reached the report";
        if (member) {
            EXPECT_EQ(requests[0].body.find(member->name()), std::string::npos) << "the member's name reached the report";
        }
        for (const char* secret : {"token", "password", shippedKey.c_str()})
            EXPECT_EQ(requests[0].body.find(secret), std::string::npos) << secret;
        EXPECT_TRUE(filesIn(".report").empty());
    }
}

// The service's answer decides: a report it took (2xx) or refused for good (4xx) is done
// with, as the same bytes would get the same answer; one it could not deal with now (5xx,
// "too many") stays and goes again at the next start.
TEST_F(CrashReportingTest, OnlyAReportTakenOrRefusedForGoodIsRemoved) {
    struct Case {
        int status;
        bool kept;
    };
    const Case cases[] = {{200, false}, {400, false}, {503, true}, {429, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        for (const auto& left : filesIn(".report")) fs::remove(left);
        service->service().clearRequests();
        service->service().respond("POST", "/v1/crash-reports", testsupport::ScriptedResponse::json(c.status, "{}"));
        auto crashed = runProbe("segv");
        ASSERT_EQ(crashed.signal, SIGSEGV) << crashed.output;
        auto first = runProbe("send");
        EXPECT_EQ(first.code, 0) << first.output;
        EXPECT_NE(first.output.find(c.kept ? "left 1" : "left 0"), std::string::npos) << first.output;
        EXPECT_EQ(sent().size(), 1u);

        // The next start, with the service back to taking reports.
        service->service().respond("POST", "/v1/crash-reports", testsupport::ScriptedResponse::json(200, "{}"));
        auto again = runProbe("send");
        EXPECT_EQ(again.code, 0) << again.output;
        EXPECT_NE(again.output.find("left 0"), std::string::npos) << again.output;
        EXPECT_EQ(sent().size(), c.kept ? 2u : 1u);
        if (c.kept && sent().size() == 2u) {
            EXPECT_EQ(sent()[1].body, sent()[0].body) << "the same report goes again";
        }
    }
}

// A thread the program started overflows its stack: the handler still runs (on the
// thread's own signal stack) and leaves the report. The sanitizers' runtime gives every
// thread a signal stack of its own; the probe runs without it, as the shipped program does.
TEST_F(CrashReportingTest, StackOverflowOnAStartedThreadIsReported) {
    std::string sanitizerOptions = "ASAN_OPTIONS=";
    if (const char* given = std::getenv("ASAN_OPTIONS"); given && *given) sanitizerOptions += std::string(given) + ":";
    sanitizerOptions += "use_sigaltstack=0";
    for (const char* mode : {"overflow-serial", "overflow-pool"}) {
        SCOPED_TRACE(mode);
        for (const auto& left : filesIn(".report")) fs::remove(left);
        auto crashed = runProbe(mode, {sanitizerOptions});
        EXPECT_EQ(crashed.signal, SIGSEGV) << "exit " << crashed.code << "\n" << crashed.output;
        auto written = filesIn(".report");
        ASSERT_EQ(written.size(), 1u) << crashed.output;
        auto report = platform::CrashReport::parse(testsupport::Command::readFile(written[0]));
        ASSERT_TRUE(report.has_value()) << testsupport::Command::readFile(written[0]);
        EXPECT_EQ(report->signal, SIGSEGV);
        EXPECT_GT(report->threadId, 0);
        EXPECT_NE(report->threadId, crashed.pid) << "the report names the main thread, not the one that overflowed";
        EXPECT_FALSE(report->frames.empty());
    }
}

// Reports cut short (the process died while writing) or not of the form are removed unsent,
// and the start goes on as usual.
TEST_F(CrashReportingTest, CorruptOrHalfWrittenReportsAreDroppedWithoutACrash) {
    ASSERT_TRUE(platform::Folders::ensure(reports));
    const std::string halfWritten = std::string(platform::CrashReport::header) + "\nsignal 11\naddress 0x10\nframe 0x4";
    testsupport::Command::writeFile(reports / "crash-1-100.report", halfWritten, 0600);
    testsupport::Command::writeFile(reports / "crash-2-101.report", std::string("\x00\xff\x13garbage", 10), 0600);
    testsupport::Command::writeFile(reports / "crash-3-102.report", std::string(300 * 1024, 'x'), 0600);
    testsupport::Command::writeFile(reports / "crash-4-103.partial", halfWritten, 0600);
    auto start = runProbe("send");
    EXPECT_EQ(start.code, 0) << start.output;
    EXPECT_NE(start.output.find("left 0"), std::string::npos) << start.output;
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(filesIn(".report").empty());
    EXPECT_TRUE(filesIn(".partial").empty());
}

// At most a few reports, none older than a week: the newest five are sent, the rest removed.
TEST_F(CrashReportingTest, OnlyTheNewestRecentReportsAreSent) {
    auto crashed = runProbe("abort");
    ASSERT_EQ(crashed.signal, SIGABRT) << crashed.output;
    auto written = filesIn(".report");
    ASSERT_EQ(written.size(), 1u);
    const auto text = testsupport::Command::readFile(written[0]);
    fs::remove(written[0]);
    const auto now = fs::file_time_type::clock::now();
    struct Copy {
        const char* name;
        std::chrono::hours age;
    };
    const Copy copies[] = {{"crash-a.report", std::chrono::hours(1)}, {"crash-b.report", std::chrono::hours(2)},
                           {"crash-c.report", std::chrono::hours(3)}, {"crash-d.report", std::chrono::hours(4)},
                           {"crash-e.report", std::chrono::hours(5)}, {"crash-f.report", std::chrono::hours(6)},
                           {"crash-g.report", std::chrono::hours(24 * 8)}};
    for (const auto& copy : copies) {
        testsupport::Command::writeFile(reports / copy.name, text, 0600);
        fs::last_write_time(reports / copy.name, now - copy.age);
    }
    auto start = runProbe("send");
    EXPECT_EQ(start.code, 0) << start.output;
    EXPECT_NE(start.output.find("left 0"), std::string::npos) << start.output;
    EXPECT_EQ(sent().size(), static_cast<std::size_t>(platform::CrashReporter::maxReports));
    EXPECT_TRUE(filesIn(".report").empty());
}
