/*
 * Points a DeviceFacts at a made-up root folder under a temporary home, writes the system files a
 * case needs there, and checks what it reports. Several tests keep one object while files appear
 * and change beneath it, so an answer remembered from an earlier call would fail them. Their steps
 * depend on order, since later expectations build on files written before. Facts that come from
 * the kernel, such as release, machine and host name, are compared with what uname and gethostname
 * return here.
 */
#include "platform/system/DeviceFacts.h"

#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <regex>
#include <sys/utsname.h>
#include <unistd.h>

using namespace platform;
namespace fs = std::filesystem;

namespace {
// Creates missing parent folders, so a test can name a deep path under a root that does not exist
// yet. A second write to the same path replaces the text, and the temporary stream closes at the
// end of its statement, so the next call sees the whole file.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

std::string machine() {
    utsname name{};
    uname(&name);
    return name.machine;
}
} // namespace

TEST(DeviceFactsTest, FirmwareValues) {
    testsupport::TempHome home;
    const auto root = home.path() / "root";
    const auto dmi = root / "sys/class/dmi/id";
    // The root folder has not been created at this point, so construction and the first reads must
    // cope with a missing tree.
    DeviceFacts facts(root);

    // Nothing readable: no serial number, and the model falls back to the architecture.
    EXPECT_FALSE(facts.serialNumber());
    EXPECT_EQ(facts.model(), machine());
    EXPECT_EQ(facts.architecture(), machine());

    // The spaces before and the newline after the serial number must both be stripped. With no
    // product_name yet, board_name serves as the model.
    write(dmi / "product_serial", "  PF2ABCDE\n");
    write(dmi / "board_name", "20XWCTO1WW\n");
    EXPECT_EQ(facts.serialNumber(), "PF2ABCDE");
    EXPECT_EQ(facts.model(), "20XWCTO1WW");
    // board_name is still there, so this shows that product_name takes precedence over it.
    write(dmi / "product_name", "ThinkPad X1 Carbon\n");
    EXPECT_EQ(facts.model(), "ThinkPad X1 Carbon");

    // Placeholders that many machines share never pass for a serial number.
    for (const char* placeholder : {"To Be Filled By O.E.M.", "Default string", "0000000000", "Not Specified",
                                    "", "\n", "System Serial Number"}) {
        write(dmi / "product_serial", placeholder);
        EXPECT_FALSE(facts.serialNumber()) << placeholder;
    }
    // Written with a small "filled", unlike the serial placeholder above, and still recognised.
    // The model then falls back to board_name, not straight to the architecture.
    write(dmi / "product_name", "To be filled by O.E.M.");
    EXPECT_EQ(facts.model(), "20XWCTO1WW");
}

TEST(DeviceFactsTest, MachineSpecificIdentifierIsKeyedWithTheMachineIdAndNeverShowsIt) {
    testsupport::TempHome home;
    const auto root = home.path() / "root";
    DeviceFacts facts(root);
    const std::array<std::uint8_t, 16> ours{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    auto theirs = ours;
    // A single differing byte is enough to make another application, so the inequality further
    // down shows that the whole result hangs on it.
    theirs[0] = 0xff;
    const std::string machineId = "4c4c4544004b4e10805ab4c04f4e3432";

    // No machine ID, or one that is not systemd's 32 lower-case hex digits: nothing.
    EXPECT_FALSE(facts.machineSpecificIdentifier(ours));
    for (const char* malformed : {"", "uninitialized\n", "4C4C4544004B4E10805AB4C04F4E3432\n", "4c4c4544004b4e10805ab4c04f4e34\n",
                                  "00000000000000000000000000000000\n", "4c4c4544004b4e10805ab4c04f4e343z\n"}) {
        // In turn: an empty file, a word, upper-case digits, 30 digits instead of 32, all zeros,
        // and 32 characters ending in z. The zeros have the right form but are refused all the
        // same.
        write(root / "etc/machine-id", malformed);
        EXPECT_FALSE(facts.machineSpecificIdentifier(ours)) << malformed;
    }

    write(root / "etc/machine-id", machineId + "\n");
    auto identifier = facts.machineSpecificIdentifier(ours);
    ASSERT_TRUE(identifier);
    // The layout of a version 4 UUID in upper case: the third group starts with 4, and the fourth
    // with 8, 9, A or B, which carries the variant bits.
    EXPECT_TRUE(std::regex_match(*identifier, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << *identifier;
    // Stable, never the machine ID itself (nor any part of it), one per application and per machine.
    EXPECT_EQ(facts.machineSpecificIdentifier(ours), identifier);
    std::string bare = *identifier;
    // The machine ID has no dashes and is in lower case, so the identifier is brought to the same
    // form first. Otherwise the search could miss a copied part merely because of its formatting.
    bare.erase(std::remove(bare.begin(), bare.end(), '-'), bare.end());
    std::transform(bare.begin(), bare.end(), bare.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_EQ(bare.find(machineId.substr(0, 8)), std::string::npos);
    EXPECT_NE(facts.machineSpecificIdentifier(theirs), identifier);
    // Still well formed, but with other leading digits, so the same application gets another
    // identifier on what looks like another machine.
    write(root / "etc/machine-id", "5d5d5544004b4e10805ab4c04f4e3432\n");
    EXPECT_NE(facts.machineSpecificIdentifier(ours), identifier);
}

TEST(DeviceFactsTest, OperatingSystemVersion) {
    testsupport::TempHome home;
    const auto root = home.path() / "root";
    DeviceFacts facts(root);
    utsname name{};
    ASSERT_EQ(uname(&name), 0);
    const std::string kernel = name.release;

    // Without any os-release file the system is called "Linux", followed directly by the release
    // and without the word "kernel".
    EXPECT_EQ(facts.osVersion(), "Linux " + kernel);
    // With no PRETTY_NAME in the file, NAME is used.
    write(root / "usr/lib/os-release", "NAME=\"Fallback\"\n");
    EXPECT_EQ(facts.osVersion(), "Fallback, kernel " + kernel);
    // The file under usr/lib stays in place, so this shows that the one in etc wins. PRETTY_NAME
    // also wins over NAME, although NAME comes first.
    write(root / "etc/os-release",
          "# comment\nNAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n");
    EXPECT_EQ(facts.osVersion(), "Debian GNU/Linux 12 (bookworm), kernel " + kernel);
    // The file holds one backslash, doubled here only for C++. Inside single quotes it is kept as
    // an ordinary character.
    write(root / "etc/os-release", "PRETTY_NAME='Single \\ quoted'\n");
    EXPECT_EQ(facts.osVersion(), "Single \\ quoted, kernel " + kernel);
}

TEST(DeviceFactsTest, HostNames) {
    testsupport::TempHome home;
    const auto root = home.path() / "root";
    DeviceFacts facts(root);
    // Zeroed, and offered to gethostname one byte short, so the text ends in a null even if the
    // name fills the space given.
    char buffer[256] = {};
    ASSERT_EQ(gethostname(buffer, sizeof buffer - 1), 0);

    EXPECT_EQ(facts.hostName(), std::string(buffer));
    EXPECT_EQ(facts.localizedHostName(), std::string(buffer));
    // An empty pretty name counts as none, so the plain host name is still reported.
    write(root / "etc/machine-info", "PRETTY_HOSTNAME=\"\"\n");
    EXPECT_EQ(facts.localizedHostName(), std::string(buffer));
    // Inside double quotes, a backslash before a quote is removed and the quote kept. The letters
    // outside ASCII must come through unchanged.
    write(root / "etc/machine-info", "CHASSIS=laptop\nPRETTY_HOSTNAME=\"Jūratė's \\\"Laptop\\\"\"\n");
    EXPECT_EQ(facts.localizedHostName(), "Jūratė's \"Laptop\"");
    EXPECT_GE(facts.activeProcessorCount(), 1);
}

TEST(DeviceFactsTest, SystemVersionNumbersAreThreeWholeNumbers) {
    const struct {
        const char* release;
        const char* numbers;
    } cases[] = {
        {"6.1.0-18-amd64", "6.1.0"}, {"6.5", "6.5.0"}, {"6", "6.0.0"},   {"6.1.0.7", "6.1.0"},
        {"garbage", "0.0.0"},        {"", "0.0.0"},    {"99999999.1.2", "1000000.1.2"},
    };
    // Missing parts become 0, a fourth part is dropped, and text after the numbers is ignored. An
    // oversized part is capped without spoiling its neighbours: 99999999.1.2 gives 1000000.1.2.
    for (const auto& c : cases) EXPECT_EQ(DeviceFacts::versionNumbers(c.release), c.numbers) << c.release;
    utsname name{};
    ASSERT_EQ(uname(&name), 0);
    EXPECT_EQ(DeviceFacts::systemVersionNumbers(), DeviceFacts::versionNumbers(name.release));
}

TEST(DeviceFactsTest, DistributionVersionFromOsReleaseAndDebianVersion) {
    using Version = std::optional<std::array<std::int64_t, 3>>;
    // os-release decides the version, and debian_version may only refine it within the same major
    // number: 12 with 12.7 gives 12.7.0, but 12 with 13.1 stays 12.0.0. A leading zero does not
    // matter, so 22.04 gives 22, 4, 0.
    const struct {
        const char* osRelease;        // nullptr: no file
        const char* debianVersion;    // nullptr: no file
        Version version;
    } cases[] = {
        {"VERSION_ID=\"12\"\n", nullptr, Version({12, 0, 0})},
        {"VERSION_ID=\"12\"\n", "12.7\n", Version({12, 7, 0})},
        {"VERSION_ID=\"12\"\n", "12.7.1\n", Version({12, 7, 1})},
        {"VERSION_ID=\"12\"\n", "13.1\n", Version({12, 0, 0})},          // another major: not finer
        {"VERSION_ID=\"12\"\n", "trixie/sid\n", Version({12, 0, 0})},
        {"VERSION_ID=\"22.04\"\n", "bookworm/sid\n", Version({22, 4, 0})},
        {"VERSION_ID=\"12.7\"\n", "12\n", Version({12, 7, 0})},          // coarser: kept
        {"VERSION_ID=3.19.1.4\n", nullptr, Version({3, 19, 1})},
        {"NAME=Debian\n", "12.7\n", std::nullopt},                       // no VERSION_ID
        {"VERSION_ID=rolling\n", nullptr, std::nullopt},                 // not numeric
        {"VERSION_ID=\"\"\n", nullptr, std::nullopt},
        {nullptr, "12.7\n", std::nullopt},                               // no os-release
    };
    for (const auto& c : cases) {
        // A new home for each case, so that a file left by the case before cannot stand in for one
        // that should be absent.
        testsupport::TempHome home;
        const auto root = home.path() / "root";
        fs::create_directories(root / "etc");
        if (c.osRelease) write(root / "etc/os-release", c.osRelease);
        if (c.debianVersion) write(root / "etc/debian_version", c.debianVersion);
        EXPECT_EQ(DeviceFacts(root).systemVersion(), c.version)
            << (c.osRelease ? c.osRelease : "-") << " / " << (c.debianVersion ? c.debianVersion : "-");
    }
}

TEST(DeviceFactsTest, ItemExistsLooksUpWithoutOpening) {
    testsupport::TempHome home;
    const auto folder = home.path() / "items";
    write(folder / "present", "x");
    fs::create_directories(folder / "sub");
    fs::create_symlink(folder / "nowhere", folder / "dangling");
    // Looking a name up needs search permission on its folder, not read permission on the file.
    // For root the file stays readable, so this case only bites for an ordinary user.
    std::filesystem::permissions(folder / "present", fs::perms::none);

    EXPECT_EQ(DeviceFacts::itemExists((folder / "present").string()), true) << "unreadable files still exist";
    EXPECT_EQ(DeviceFacts::itemExists((folder / "sub").string()), true);
    // The link itself counts as the item; following it would find nothing.
    EXPECT_EQ(DeviceFacts::itemExists((folder / "dangling").string()), true);
    EXPECT_EQ(DeviceFacts::itemExists((folder / "absent").string()), false);
    EXPECT_EQ(DeviceFacts::itemExists((folder / "absent/deeper").string()), false);
    EXPECT_FALSE(DeviceFacts::itemExists("relative/path"));
    EXPECT_FALSE(DeviceFacts::itemExists(""));
    // Linux allows 255 bytes for one name and 4096 for a path, so the lookup fails here for a
    // reason other than absence.
    EXPECT_FALSE(DeviceFacts::itemExists("/" + std::string(5000, 'a'))) << "a name too long cannot be examined";
}
