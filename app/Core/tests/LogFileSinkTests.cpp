/*
 * Checks the sink that writes lines into the log folder: it continues the newest file while that
 * is young and small enough, otherwise starts another, rolls by size and by its own timer, and
 * keeps two files. A restart of the process is played by dropping one sink and making a second on
 * the same folder and settings. File names carry the virtual time, so tests move the clock where
 * they need distinct names. The last test checks the values the shared recipe sets.
 */
#include "Core/AppSettings.h"
#include "testsupport/MainQueueWait.h"
#include "Core/Logger/LogFactory.h"
#include "Core/Logger/LogFileSink.h"
#include "Core/Logger/LogFormatter.h"
#include "Core/Logger/Logger.h"

#include "LogTestSupport.h"

#include "platform/concurrency/RunLoop.h"
#include "platform/concurrency/VirtualClock.h"
#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

using namespace velmora;
using velmora::testing::CountingLogSettings;
using velmora::testing::readFile;

namespace {
const platform::WallTime kStart = platform::fromSecondsSince1970(1709647629);

class LogFileSinkTest : public ::testing::Test {
protected:
    // The defaults are large enough that a test which names no limit meets neither by accident.
    // The folder is not created here, so the first write has to cope with its absence.
    std::shared_ptr<LogFileSink> makeSink(size_t maximumSize = 1'000'000, double frequency = 86400) {
        auto manager = std::make_shared<LogFileManager>(settings, home.path() / "Logs", LogFileManager::defaultDateFormat,
                                                        "Velmora");
        auto sink = std::make_shared<LogFileSink>(manager, maximumSize, frequency);
        sink->set_formatter(std::make_unique<LogFormatter>());
        return sink;
    }
    // The logger gets no roller, so only the sink's own limits decide about a new file. It flushes
    // before returning, so the caller can read the file at once.
    static void write(const std::shared_ptr<LogFileSink>& sink, const std::string& text) {
        Logger logger(sink, nullptr, nullptr);
        logger.info(text);
        logger.flush();
    }
    // Asks a separate manager, so the answer comes from the folder and not from what the sink
    // remembers.
    std::vector<std::string> fileNames() {
        LogFileManager manager(settings, home.path() / "Logs", LogFileManager::defaultDateFormat, "Velmora");
        std::vector<std::string> names;
        for (const auto& path : manager.sortedLogFilePaths()) names.push_back(path.filename().string());
        return names;
    }

    testsupport::TempHome home;
    platform::VirtualClock::Scope clock{kStart};
    std::shared_ptr<CountingLogSettings> settings = std::make_shared<CountingLogSettings>();
};
} // namespace

TEST_F(LogFileSinkTest, FirstLineOfAProcessContinuesTheNewestFileWithinItsLimits) {
    auto first = makeSink();
    write(first, "[A] one");
    const auto path = first->currentLogFilePath();
    ASSERT_TRUE(path);
    first.reset();

    // An hour short of the daily limit, so the second sink has to append to the file it finds.
    clock.advance(std::chrono::hours(23));
    auto second = makeSink();
    write(second, "[A] two");
    EXPECT_EQ(second->currentLogFilePath(), path);
    const auto content = velmora::testing::lines(readFile(*path));
    ASSERT_EQ(content.size(), 2u);
    EXPECT_NE(content[0].find("> [A] one"), std::string::npos);
    EXPECT_NE(content[1].find("> [A] two"), std::string::npos);

    struct stat info{};
    ASSERT_EQ(::stat(path->c_str(), &info), 0);
    // Only the owner may read or write the log. The mask keeps the permission bits and drops the
    // file type.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(LogFileSinkTest, FirstLineStartsANewFileWhenTheNewestIsTooOldOrTooBig) {
    // Each case breaks one limit only: the first is a day later with plenty of room, the second
    // just 10 ms later with room for 20 bytes.
    struct Case {
        const char* name;
        std::chrono::milliseconds laterBy;
        size_t maximumSize;
    };
    const Case cases[] = {
        {"a day old", std::chrono::hours(24), 1'000'000},
        {"full", std::chrono::milliseconds(10), 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = makeSink(c.maximumSize);
        // Rolls by hand so that the file does not continue the one left by the previous case. The
        // path is taken before the line is written, because that line alone exceeds the small
        // limit.
        first->rollLogFile();
        const auto path = first->currentLogFilePath();
        write(first, "[A] a line longer than twenty bytes");
        first.reset();

        clock.advance(c.laterBy);
        auto second = makeSink(c.maximumSize);
        write(second, "[A] next");
        ASSERT_TRUE(second->currentLogFilePath());
        EXPECT_NE(second->currentLogFilePath(), path);
        // Keeps the next case from asking for a file name with the same time in it.
        clock.advance(std::chrono::seconds(1));
    }
}

TEST_F(LogFileSinkTest, RollsAtTheMaximumSizeAndKeepsTwoFiles) {
    auto sink = makeSink(200);
    Logger logger(sink, nullptr, nullptr);
    std::set<std::filesystem::path> seen;
    // A line takes 76 or 77 bytes: 29 for the date, 3 for the arrow, 43 or 44 for the text and one
    // for the newline. A file passes 200 bytes with its third line at the latest, so twelve lines
    // need at least four files.
    for (int i = 0; i < 12; ++i) {
        logger.info("[Test] line number " + std::to_string(i) + " with some padding text");
        logger.flush();
        seen.insert(*sink->currentLogFilePath());
        clock.advance(std::chrono::milliseconds(7));  // distinct file names
    }
    EXPECT_GE(seen.size(), 4u);
    const auto names = fileNames();
    // Older files are deleted as new ones are opened; the sink's current file must be the newer of
    // the two left.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(home.path() / "Logs" / names.front(), *sink->currentLogFilePath());
    // The line that crosses the limit may still be written whole, as in 3 x 76 = 228 bytes, hence
    // the allowance of 100.
    for (const auto& name : names) EXPECT_LE(std::filesystem::file_size(home.path() / "Logs" / name), 200u + 100u);
}

TEST_F(LogFileSinkTest, OwnTimerRollsAtTheRollingFrequency) {
    auto sink = makeSink(1'000'000, 60);
    write(sink, "[A] first");
    const auto first = sink->currentLogFilePath();
    clock.advance(std::chrono::seconds(59));
    // Real time, not virtual: it gives a worker the chance to roll too early, which the next check
    // would then notice.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sink->currentLogFilePath(), first);

    clock.advance(std::chrono::seconds(1));
    // The timer hands the roll to a worker queue; wait for it, within bounds.
    EXPECT_TRUE(testsupport::runMainQueueUntil([&] { return sink->currentLogFilePath() != first; }, std::chrono::seconds(10)));
    const auto second = sink->currentLogFilePath();
    EXPECT_DOUBLE_EQ(settings->timestamp.load(), platform::toSecondsSince1970(kStart) + 60);

    // The timer has to start again for the second file, not fire just once.
    clock.advance(std::chrono::seconds(60));
    EXPECT_TRUE(testsupport::runMainQueueUntil([&] { return sink->currentLogFilePath() != second; }, std::chrono::seconds(10)));
}

TEST_F(LogFileSinkTest, SharedRecipeUsesTheStoredFrequencyOnlyInTheTestEnvironment) {
    auto appSettings = std::make_shared<AppSettings>(platform::UserDefaults::standard());
    // Stored before either logger is made, so the first one shows that the value is ignored
    // outside the test environment and a day is used instead.
    appSettings->setLogFileRollingFrequency(60);

    auto production = LogFactory::makeFileLogger(appSettings, home.path() / "prod");
    EXPECT_EQ(production->rollingFrequency(), 86400);
    EXPECT_EQ(production->maximumFileSize(), 1'000'000u);
    EXPECT_EQ(production->logFileManager()->maximumNumberOfLogFiles(), 2u);
    EXPECT_EQ(production->logFileManager()->dateFormat(), "yyyy-MM-dd HH-mm-ss-SSS");

    // Only this flag changes between the two loggers, so it alone decides whether the stored 60
    // seconds count.
    appSettings->setIsTestEnvironment(true);
    auto test = LogFactory::makeFileLogger(appSettings, home.path() / "test");
    EXPECT_EQ(test->rollingFrequency(), 60);
}
