/*
 * Checks how log files are named, recognized and listed, and how a log line is laid out. A file
 * name carries its creation time, which can be read back from it and decides the order of the
 * list. The manager needs no existing folder to make or judge names, so only the listing test uses
 * a real one.
 */
#include "Core/Logger/LogFileManager.h"
#include "Core/Logger/LogFormatter.h"

#include "LogTestSupport.h"

#include "platform/text/DateFormatter.h"
#include "platform/concurrency/VirtualClock.h"
#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

using namespace velmora;
using velmora::testing::CountingLogSettings;

namespace {
// Ends in 123 milliseconds so that a fraction lost on the way into a name or a line is noticed.
const platform::WallTime kStart{std::chrono::milliseconds(1709647629123)};
}

TEST(LogFileManagerTest, NewFileNameCarriesTheCreationTimeAndStoresIt) {
    platform::VirtualClock::Scope clock(kStart);
    auto settings = std::make_shared<CountingLogSettings>();
    LogFileManager manager(settings, "/nonexistent", LogFileManager::defaultDateFormat, "Velmora");

    const std::string name = manager.fileNameForNewLog();
    // Only the layout is checked here, which holds in any time zone. The moment itself is checked
    // below by reading it back from the name.
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(Velmora \d{4}-\d{2}-\d{2} \d{2}-\d{2}-\d{2}-\d{3}\.log)"))) << name;
    // Asking for a name has an effect: it also stores the creation time, in seconds with the
    // milliseconds as fraction.
    EXPECT_DOUBLE_EQ(settings->timestamp.load(), 1709647629.123);
    EXPECT_EQ(manager.creationDate(name), kStart);
    EXPECT_TRUE(manager.isOwnLogFile(name));
}

TEST(LogFileManagerTest, RecognizesOnlyItsOwnFileNames) {
    auto settings = std::make_shared<CountingLogSettings>();
    LogFileManager manager(settings, "/nonexistent", LogFileManager::defaultDateFormat, "Velmora");
    // The prefix is case sensitive, the time must be complete with three digits of milliseconds,
    // and the name must end in ".log". Extra text such as " (2)" is allowed between the time and
    // the ending.
    const std::pair<const char*, bool> cases[] = {
        {"Velmora 2024-03-05 14-07-09-123.log", true},
        {"Velmora 2024-03-05.log", false},
        {"Velmora 2024-03-05 14-07-09-123.txt", false},
        {"Velmora 2024-03-05 14-07-09-123.log.gz", false},
        {"Crewvane 2024-03-05 14-07-09-123.log", false},
        {"velmora 2024-03-05 14-07-09-123.log", false},
        {"Velmora 2024-03-05 14-07-09-12.log", false},
        {"Velmora 2024-03-05 14:07:09-123.log", false},
        {"Velmora 2024-03-05 14-07-09-123 (2).log", true},
        {"", false},
    };
    for (const auto& [name, own] : cases) EXPECT_EQ(manager.isOwnLogFile(name), own) << name;

    // The application name given to the manager is part of the pattern, so each manager knows only
    // files with its own prefix.
    LogFileManager unknown(settings, "/nonexistent", LogFileManager::defaultDateFormat, "Unknown");
    EXPECT_TRUE(unknown.isOwnLogFile("Unknown 2024-03-05 14-07-09-123.log"));
    EXPECT_FALSE(unknown.isOwnLogFile("Velmora 2024-03-05 14-07-09-123.log"));
}

TEST(LogFileManagerTest, ListsOwnFilesNewestFirst) {
    testsupport::TempHome home;
    auto settings = std::make_shared<CountingLogSettings>();
    LogFileManager manager(settings, home.path(), LogFileManager::defaultDateFormat, "Velmora");
    // The files are created in an order that differs from their names. By age on disk the 2023
    // file would come first, so the expected order can only come from the names.
    for (const char* name : {"Velmora 2024-03-05 14-07-09-123.log", "Velmora 2024-03-06 09-00-00-000.log",
                             "Velmora 2023-12-31 23-59-59-999.log", "notes.txt", "Velmora.log"}) {
        std::ofstream(home.path() / name) << "x";
    }
    std::vector<std::string> names;
    for (const auto& path : manager.sortedLogFilePaths()) names.push_back(path.filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"Velmora 2024-03-06 09-00-00-000.log", "Velmora 2024-03-05 14-07-09-123.log",
                                               "Velmora 2023-12-31 23-59-59-999.log"}));
}

TEST(LogFormatterTest, LineIsDateArrowAndTheTextVerbatim) {
    LogFormatter formatter;
    // Percent signs and braces would be altered if the text were used as a format string. The
    // empty and the two-line text must pass unchanged too.
    const std::string texts[] = {"[ConnectionHelper] Is going to disconnect", "[X] 100% done %s %n {} {0}", "", "two\nlines"};
    for (const auto& text : texts) {
        const std::string line = formatter.formatLine(kStart, text);
        std::smatch match;
        // The class [\s\S] is used because a plain dot does not match a newline.
        ASSERT_TRUE(std::regex_match(line, match,
                                     std::regex(R"((\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} [+-]\d{4}) > ([\s\S]*))")))
            << line;
        EXPECT_EQ(match[2].str(), text);
        // The offset is part of the line, so parsing gives the same moment in any time zone.
        EXPECT_EQ(platform::DateFormatter::cached("yyyy-MM-dd HH:mm:ss.SSS Z").parse(match[1].str()), kStart);
    }
}
