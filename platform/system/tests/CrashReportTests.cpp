/*
 * Feeds crash report texts to the parser and checks that it yields a complete report or nothing.
 * One sound sample serves both tests: the first parses it, compares its frames with the modules in
 * its map lines and reads back the JSON made from it, while the second derives most of its bad
 * texts from it by a small edit.
 */
#include "platform/system/CrashReport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <functional>
#include <set>
#include <string>

using platform::CrashReport;

namespace {

// Each frame takes a different path: the first lies in a mapping with a file offset, the second in
// one whose offset is zero, the third in no mapping.
const std::string whole =
    "velmora-crash-report 1\n"
    "signal 11\n"
    "address 0x10\n"
    "version 4.2.0 (4200)\n"
    "thread 4242\n"
    "frame 0x55d000001234\n"
    "frame 0x7f0000002000\n"
    "frame 0x1\n"
    "map 55d000000000-55d000010000 r-xp 00002000 08:01 1234 /home/alice/build/Velmora\n"
    "map 7f0000000000-7f0000010000 r-xp 00000000 08:01 99 /usr/lib/x86_64-linux-gnu/libc.so.6\n"
    "end\n";

// Changes the first match only. If from is not found the text comes back whole, so a case whose
// edit no longer fits the sample fails the refusal test instead of passing unnoticed.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    auto at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

} // namespace

// Each frame gets the module (file name only: its folder may carry the member's name) and
// the offset within the module's file.
TEST(CrashReportTest, WholeReportNamesEachFramesModuleAndOffset) {
    auto report = CrashReport::parse(whole);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->signal, SIGSEGV);
    EXPECT_EQ(report->faultAddress, 0x10u);
    EXPECT_EQ(report->version, "4.2.0 (4200)");
    EXPECT_EQ(report->threadId, 4242);
    ASSERT_EQ(report->frames.size(), 3u);
    EXPECT_EQ(report->frames[0].module, "Velmora");
    // Address less the mapping's start plus its file offset: 0x55d000001234 - 0x55d000000000 +
    // 0x2000 = 0x3234.
    EXPECT_EQ(report->frames[0].offset, 0x3234u);
    EXPECT_EQ(report->frames[1].module, "libc.so.6");
    EXPECT_EQ(report->frames[1].offset, 0x2000u);
    // No mapping holds 0x1, so the module stays empty and the offset is the address itself.
    EXPECT_EQ(report->frames[2].module, "");
    EXPECT_EQ(report->frames[2].offset, 0x1u);

    auto body = nlohmann::json::parse(report->json());
    std::set<std::string> keys;
    for (const auto& [key, value] : body.items()) keys.insert(key);
    // Compares the whole set of keys, so a field added to the JSON fails here until it is listed.
    EXPECT_EQ(keys, (std::set<std::string>{"signal", "signal_name", "fault_address", "version", "thread_id", "frames"}));
    EXPECT_EQ(body["signal_name"], "SIGSEGV");
    EXPECT_EQ(body["fault_address"], "0x10");
    EXPECT_EQ(body["frames"][0], (nlohmann::json{{"address", "0x55d000001234"}, {"module", "Velmora"}, {"offset", "0x3234"}}));
    EXPECT_EQ(report->json().find("alice"), std::string::npos) << "a folder of the member's reached the report";
}

// A process that died while writing leaves no end line; anything else out of form is not
// a report either. None of these may be sent.
TEST(CrashReportTest, CutShortOrMalformedReportsAreRefused) {
    struct Case {
        const char* what;
        std::string text;
    };
    std::string tooManyFrames = "velmora-crash-report 1\nsignal 6\naddress 0x0\nversion 1\nthread 1\n";
    // The <= writes one frame more than maxFrames; the rest is in form, so only the count can
    // cause the refusal.
    for (int i = 0; i <= CrashReport::maxFrames; ++i) tooManyFrames += "frame 0x1\n";
    tooManyFrames += "end\n";
    // The 4 bytes cut off the sample are its end line with the newline. The garbage is given its
    // length, 7, because its zero byte would otherwise end the text early, and its literal is
    // split after \x7f because E is a hexadecimal digit and would be read into the escape.
    const Case cases[] = {
        {"empty", ""},
        {"cut short before the end", whole.substr(0, whole.size() - 4)},
        {"cut short inside the maps", whole.substr(0, whole.find("map 7f"))},
        {"another header", replaced(whole, "velmora-crash-report 1", "velmora-crash-report 2")},
        {"lines after the end", whole + "frame 0x2\n"},
        {"a missing signal", replaced(whole, "signal 11\n", "")},
        {"a signal twice", replaced(whole, "signal 11\n", "signal 11\nsignal 6\n")},
        {"a signal that is not a number", replaced(whole, "signal 11", "signal eleven")},
        {"an address without 0x", replaced(whole, "address 0x10", "address 10")},
        {"a frame that is not hexadecimal", replaced(whole, "frame 0x1\n", "frame 0xzz\n")},
        {"an unknown line", replaced(whole, "end\n", "token abc\nend\n")},
        {"a control character in the version", replaced(whole, "4.2.0 (4200)", "4.2.0\x1b[2J")},
        {"a map line out of form", replaced(whole, "map 7f0000000000-7f0000010000", "map 7f0000010000-7f0000000000")},
        {"too many frames", tooManyFrames},
        {"too large", whole + std::string(CrashReport::maxFileBytes, 'x')},
        {"binary garbage", std::string("\x7f" "ELF\x00\x01\x02", 7)},
    };
    for (const auto& c : cases) EXPECT_FALSE(CrashReport::parse(c.text).has_value()) << c.what;
}
