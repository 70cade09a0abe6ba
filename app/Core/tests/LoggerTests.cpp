#include "Core/DeviceHelper.h"
#include "Core/Logger/FileRevealer.h"
#include "Core/Logger/LogFactory.h"
#include "Core/Logger/LogFormatter.h"
#include "Core/Logger/Logger.h"
#include "Core/Logger/SystemInformationBanner.h"
#include "Core/WindowMetricsProvider.h"

#include "LogTestSupport.h"

#include "platform/storage/Folders.h"
#include "platform/base/PlatformLog.h"
#include "platform/concurrency/RunLoop.h"
#include "testsupport/TempHome.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <spdlog/sinks/base_sink.h>

#include <fstream>
#include <mutex>
#include <regex>

using namespace velmora;
using velmora::testing::CountingLogSettings;
using velmora::testing::lines;
using velmora::testing::readFile;

namespace {
// Records what reaches the system-log position of the logger, as the system log gets it:
// the message text without any formatting.
class RecordingSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::pair<spdlog::level::level_enum, std::string>> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        messages_.emplace_back(message.level, std::string(message.payload.data(), message.payload.size()));
    }
    void flush_() override {}

private:
    std::vector<std::pair<spdlog::level::level_enum, std::string>> messages_;
};

// The shared logger is built once per process: build it in the program's own home, on
// the main thread, before any test makes a home of its own.
class SharedLoggerEnvironment : public ::testing::Environment {
public:
    void SetUp() override { LogFactory::sharedLogger(); }
};
[[maybe_unused]] auto* const sharedLoggerEnvironment = ::testing::AddGlobalTestEnvironment(new SharedLoggerEnvironment);

class LoggerTest : public ::testing::Test {
protected:
    LoggerTest() {
        auto manager = std::make_shared<LogFileManager>(settings, home.path(), LogFileManager::defaultDateFormat, "Velmora");
        sink = std::make_shared<LogFileSink>(manager);
        sink->set_formatter(std::make_unique<LogFormatter>());
    }

    testsupport::TempHome home;
    std::shared_ptr<CountingLogSettings> settings = std::make_shared<CountingLogSettings>();
    std::shared_ptr<LogFileSink> sink;
    std::shared_ptr<RecordingSink> systemLog = std::make_shared<RecordingSink>();
};

std::string fileText(const std::shared_ptr<LogFileSink>& sink) {
    auto path = sink->currentLogFilePath();
    return path ? readFile(*path) : std::string();
}
} // namespace

TEST_F(LoggerTest, FileGetsTheDatedLineAndTheSystemLogTheBareTextVerbatim) {
    Logger logger(sink, nullptr, systemLog);
    logger.info("[ConnectionHelper] Is going to disconnect");
    logger.debug("[Format] %s %n %d {} {:>10} 100%");
    logger.error("[Error] failed");
    const auto fileLines = lines(fileText(sink));
    ASSERT_EQ(fileLines.size(), 3u);
    const std::regex dated(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} [+-]\d{4} > (.*))");
    const char* texts[] = {"[ConnectionHelper] Is going to disconnect", "[Format] %s %n %d {} {:>10} 100%", "[Error] failed"};
    for (size_t i = 0; i < 3; ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(fileLines[i], match, dated)) << fileLines[i];
        EXPECT_EQ(match[1].str(), texts[i]);
    }
    const auto system = systemLog->messages();
    ASSERT_EQ(system.size(), 3u);
    EXPECT_EQ(system[0], std::make_pair(spdlog::level::info, std::string(texts[0])));
    EXPECT_EQ(system[1], std::make_pair(spdlog::level::debug, std::string(texts[1])));
    EXPECT_EQ(system[2], std::make_pair(spdlog::level::err, std::string(texts[2])));
}

TEST_F(LoggerTest, ErrorIsWrittenBeforeItReturnsAfterEverythingBefore) {
    Logger logger(sink, nullptr, nullptr);
    for (int i = 0; i < 200; ++i) logger.info("[Burst] " + std::to_string(i));
    logger.error("[Burst] error");  // no flush: the error call itself waits
    const auto fileLines = lines(fileText(sink));
    ASSERT_EQ(fileLines.size(), 201u);
    EXPECT_NE(fileLines.back().find("> [Burst] error"), std::string::npos);
    EXPECT_NE(fileLines[199].find("> [Burst] 199"), std::string::npos);
}

TEST_F(LoggerTest, EachCallArmsTheRollCheck) {
    auto roller = std::make_shared<LogFileRoller>(sink, settings, 5.0);
    Logger logger(sink, roller, nullptr);
    EXPECT_FALSE(roller->hasPendingCheck());
    logger.info("[Test] one");
    EXPECT_TRUE(roller->hasPendingCheck());
    roller->cancelPendingCheck();
    logger.error("[Test] two");
    EXPECT_TRUE(roller->hasPendingCheck());
    roller->cancelPendingCheck();
}

TEST(SharedLoggerTest, BannerOpensTheLogOfTheProcess) {
    const auto& logger = LogFactory::sharedLogger();
    EXPECT_EQ(logger, LogFactory::sharedLogger());
    EXPECT_EQ(logger->fileLogger(), LogFactory::sharedFileLogger());
    EXPECT_EQ(logger->fileLogger()->logFileManager()->logsDirectory(), platform::Folders::logs() / "Velmora");
    platform::RunLoop::drainMainQueue();  // the banner was queued on the main queue when the logger was built
    logger->flush();

    const auto path = logger->fileLogger()->currentLogFilePath();
    ASSERT_TRUE(path);
    EXPECT_EQ(path->parent_path(), platform::Folders::logs() / "Velmora");
    // Oldest file first: when the whole program runs in one process, other tests' clocks may have rolled it.
    std::string text;
    const auto files = logger->fileLogger()->logFileManager()->sortedLogFilePaths();
    for (auto it = files.rbegin(); it != files.rend(); ++it) text += readFile(*it);
    const auto fileLines = lines(text);
    const std::regex bannerStart(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} [+-]\d{4} > )");
    size_t at = 0;
    while (at + 1 < fileLines.size() && !(std::regex_match(fileLines[at], bannerStart) && fileLines[at + 1] == std::string(45, '-'))) ++at;
    ASSERT_LT(at + 11, fileLines.size() + 1) << "no banner in the log";
    EXPECT_EQ(fileLines[at + 2].rfind("Velmora ", 0), 0u);
    EXPECT_EQ(fileLines[at + 3].rfind("Model: ", 0), 0u);
    EXPECT_EQ(fileLines[at + 6].rfind("MacOS: ", 0), 0u);
    EXPECT_EQ(fileLines[at + 7], "Distribution: Sideload");
    EXPECT_EQ(fileLines[at + 10], std::string(45, '-'));
}

TEST(SharedLoggerTest, PlatformDiagnosticsAndTheSerialNumberFallbackGoToTheSharedLog) {
    const auto& logger = LogFactory::sharedLogger();
    platform::PlatformLog::error("[UserDefaults] test diagnostic line");
    testsupport::TempHome emptyMachine;  // no firmware files below this root
    testsupport::TempHome machineWithId;  // a machine ID but no readable firmware serial number
    std::filesystem::create_directories(machineWithId.path() / "etc");
    std::ofstream(machineWithId.path() / "etc/machine-id") << "4c4c4544004b4e10805ab4c04f4e3432\n";
    const std::string derivedLine =
        "> [Helper] Can't read the firmware (DMI) serial number; the device identifier is derived from the machine ID\n";
    auto logged = [&](const std::string& line) {
        logger->flush();
        const std::string text = readFile(*logger->fileLogger()->currentLogFilePath());
        size_t count = 0;
        for (size_t at = 0; (at = text.find(line, at)) != std::string::npos; at += line.size()) ++count;
        return count;
    };

    // Each change of fallback is told: first derived, then none at all, then derived again.
    EXPECT_TRUE(DeviceHelper::serialNumber(platform::DeviceFacts(machineWithId.path())));
    const auto noneBefore = logged("> [Helper] Can't read the firmware (DMI) serial number nor the machine ID");
    EXPECT_FALSE(DeviceHelper::serialNumber(platform::DeviceFacts(emptyMachine.path())));
    EXPECT_EQ(logged("> [Helper] Can't read the firmware (DMI) serial number nor the machine ID"), noneBefore + 1);
    const auto derivedBefore = logged(derivedLine);
    EXPECT_TRUE(DeviceHelper::serialNumber(platform::DeviceFacts(machineWithId.path())));
    const auto once = logged(derivedLine);
    EXPECT_EQ(once, derivedBefore + 1);
    // Told when the fallback starts, not on every request.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(DeviceHelper::serialNumber(platform::DeviceFacts(machineWithId.path())));
    EXPECT_EQ(logged(derivedLine), once);
    EXPECT_GE(logged("> [UserDefaults] test diagnostic line\n"), 1u);
}

TEST(SystemInformationBannerTest, ElevenLinesWithTheirLabels) {
    SystemInformation info;
    info.shortVersion = "4.2.0";
    info.buildVersion = "4200";
    info.model = "LENOVO 20XW";
    info.architecture = "x86_64";
    info.processorCores = 8;
    info.osVersion = "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64";
    const std::string rule(45, '-');
    EXPECT_EQ(systemInformationBanner(info), "\n" + rule +
                                                 "\nVelmora 4.2.0 (4200)\nModel: LENOVO 20XW\nArchitecture: x86_64\n"
                                                 "Processor cores: 8\nMacOS: Debian GNU/Linux 12 (bookworm), kernel "
                                                 "6.1.0-18-amd64\nDistribution: Sideload\nScreen size: 0x0\n"
                                                 "Computer name: N/A\n" +
                                                 rule);

    SystemInformation missing;
    const auto bannerLines = lines(systemInformationBanner(missing));
    ASSERT_EQ(bannerLines.size(), 11u);
    EXPECT_EQ(bannerLines[2], "Velmora  ()");

    const auto current = lines(systemInformationBanner());
    ASSERT_EQ(current.size(), 11u);
    EXPECT_GE(std::stoi(current[5].substr(std::string("Processor cores: ").size())), 1);
    EXPECT_NE(current[6].find(", kernel "), std::string::npos);
}

TEST(SystemInformationBannerTest, ScreenSizeComesFromTheInstalledWindowMetrics) {
    struct Metrics : WindowMetricsProvider {
        std::optional<PixelSize> mainScreenSize() const override { return PixelSize{1920, 1080}; }
        std::optional<PixelSize> mainWindowSize() const override { return std::nullopt; }
    };
    EXPECT_EQ(lines(systemInformationBanner())[8], "Screen size: 0x0");
    WindowMetricsProvider::install(std::make_shared<Metrics>());
    EXPECT_EQ(lines(systemInformationBanner())[8], "Screen size: 1920x1080");
    WindowMetricsProvider::install(nullptr);
}

TEST(LoggerRevealTest, AsksForTheExtensionPropertiesFirstWithoutAFile) {
    // No file logger: nothing to show, but the properties request still goes first.
    Logger logger(nullptr, nullptr, nullptr);
    int requests = 0;
    logger.revealLogFile();
    logger.setExtensionPropertiesRequest([&requests] { ++requests; });
    logger.revealLogFile();
    logger.revealLogFile();
    EXPECT_EQ(requests, 2);
}

TEST(FileRevealerTest, AsksTheFileManagerThenFallsBackToTheFolder) {
    const std::filesystem::path file = "/var/log/Velmora 2024-03-05 14-07-09-123.log";
    const std::string url = "file:///var/log/Velmora%202024-03-05%2014-07-09-123.log";
    struct Case {
        const char* name;
        std::vector<int> results;  // what each program run returns, in order
        std::vector<std::string> programs;
    };
    const Case cases[] = {
        {"gdbus answers", {0}, {"gdbus"}},
        {"no file manager service", {1, 0}, {"gdbus", "xdg-open"}},
        {"no gdbus program", {-1, 0}, {"gdbus", "dbus-send"}},
        {"neither tool", {-1, -1, 0}, {"gdbus", "dbus-send", "xdg-open"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<std::string>> runs;
        FileRevealer::reveal(file, [&](const std::vector<std::string>& argv) {
            runs.push_back(argv);
            return runs.size() <= c.results.size() ? c.results[runs.size() - 1] : 0;
        });
        ASSERT_EQ(runs.size(), c.programs.size());
        for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].front(), c.programs[i]);
        if (runs.front().front() == "gdbus") {
            EXPECT_EQ(runs.front(), (std::vector<std::string>{"gdbus", "call", "--session", "--dest",
                                                              "org.freedesktop.FileManager1", "--object-path",
                                                              "/org/freedesktop/FileManager1", "--method",
                                                              "org.freedesktop.FileManager1.ShowItems", "['" + url + "']", "''"}));
        }
        if (runs.back().front() == "xdg-open") {
            EXPECT_EQ(runs.back(), (std::vector<std::string>{"xdg-open", "/var/log"}));
        }
    }
}

TEST(FileRevealerTest, UrlEscapesEverythingThatCouldEndTheArgument) {
    EXPECT_EQ(FileRevealer::fileURL("/tmp/a b/it's,[x]\\y.log"), "file:///tmp/a%20b/it%27s%2C%5Bx%5D%5Cy.log");
    EXPECT_EQ(FileRevealer::dbusSendShowItemsCommand("/tmp/a,b.log")[6], "array:string:file:///tmp/a%2Cb.log");
}

TEST(FileRevealerTest, RunsRealProgramsWithoutAShell) {
    testsupport::TempHome home;
    const auto odd = home.path() / "a b; touch injected";
    std::ofstream(odd) << "x";
    EXPECT_EQ(FileRevealer::runProgram({"test", "-f", odd.string()}), 0);
    EXPECT_EQ(FileRevealer::runProgram({"test", "-f", (home.path() / "missing").string()}), 1);
    EXPECT_EQ(FileRevealer::runProgram({"velmora-no-such-program"}), -1);
    EXPECT_FALSE(std::filesystem::exists("injected"));
}

// The program runs set-group-id to the group the daemons know it by: what it starts (a
// browser, a file manager) must carry none of it, neither as the effective group nor as the
// saved one it could take back.
TEST(FileRevealerTest, StartsProgramsWithoutTheProgramsGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a process with another effective group";
    constexpr gid_t programGroup = 47107;
    const gid_t real = ::getgid();
    // Gid: real, effective, saved, filesystem: all four the real group. Read by the started
    // program itself (a shell would drop the group on its own and hide the fault).
    const std::string gid = std::to_string(real);
    const std::vector<std::string> check = {"grep", "-qE", "^Gid:\\s+" + gid + "\\s+" + gid + "\\s+" + gid + "\\s+" + gid + "$",
                                            "/proc/self/status"};
    ASSERT_EQ(::setegid(programGroup), 0);
    const int status = FileRevealer::runProgram(check);
    ASSERT_EQ(::setegid(real), 0);
    EXPECT_EQ(status, 0);
}
