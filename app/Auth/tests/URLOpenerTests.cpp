#include "Auth/URLOpener.h"
#include "testsupport/MainQueueWait.h"

#include "platform/concurrency/RunLoop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

namespace velmora {
namespace {

TEST(XdgURLOpenerTest, HandsOnlyWebAddressesToXdgOpenAsOneArgument) {
    std::mutex mutex;
    std::vector<std::vector<std::string>> runs;
    XdgURLOpener opener([&](const std::vector<std::string>& argv) {
        std::lock_guard lock(mutex);
        runs.push_back(argv);
        return argv[1].find("fail") == std::string::npos ? 0 : 4;
    });
    std::vector<std::pair<std::string, bool>> results;
    for (std::string url : {"https://sso.example/a?b=1&c=2", "https://sso.example/fail", "file:///etc/passwd",
                            "javascript:alert(1)", "https://x.example/ --help", "-https://x"}) {
        opener.open(url, [&results, url](bool opened) { results.emplace_back(url, opened); });
    }
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return results.size() == 6; }, std::chrono::seconds(20)));
    std::lock_guard lock(mutex);
    ASSERT_EQ(runs.size(), 2u);
    for (const auto& argv : runs) {
        ASSERT_EQ(argv.size(), 2u);
        EXPECT_EQ(argv[0], "xdg-open");
    }
    for (const auto& [url, opened] : results) {
        EXPECT_EQ(opened, url == "https://sso.example/a?b=1&c=2") << url;
    }
}

// Sets environment variables for one test and puts the earlier values back.
class ScopedEnvironment {
public:
    void set(const std::string& name, const std::optional<std::string>& value) {
        if (!saved_.count(name)) {
            const char* before = std::getenv(name.c_str());
            saved_[name] = before ? std::optional<std::string>(before) : std::nullopt;
        }
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// A run with a home folder of its own (scripts/run.sh --local) opens the sign-in in the
// member's browser as the member: the browser (here a stand-in xdg-open found in PATH that
// writes down what it was given) sees the member's home and XDG folders, not Velmora's.
TEST(XdgURLOpenerTest, OpensTheBrowserWithTheMembersOwnHome) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "velmora-test-urlopener-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    struct Remove {
        fs::path path;
        ~Remove() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } remove{folder};
    fs::create_directories(folder / "bin");
    fs::create_directories(folder / "member");
    {
        std::ofstream script(folder / "bin" / "xdg-open");
        script << "#!/bin/sh\nenv > \"" << (folder / "environment").string() << "\"\nprintf '%s' \"$1\" > \""
               << (folder / "address").string() << "\"\n";
    }
    fs::permissions(folder / "bin" / "xdg-open", fs::perms::owner_all);

    const std::string own = (folder / "velmora-home").string();
    const std::string member = (folder / "member").string();
    ScopedEnvironment environment;
    environment.set("PATH", (folder / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
    environment.set("HOME", own);
    environment.set("XDG_CONFIG_HOME", own + "/.config");
    environment.set("XDG_CACHE_HOME", own + "/.cache");
    environment.set("XDG_DATA_HOME", own + "/.local/share");
    environment.set("XDG_STATE_HOME", std::nullopt);
    environment.set("VELMORA_DESKTOP_HOME", member);
    environment.set("VELMORA_DESKTOP_XDG_DATA_HOME", member + "/data");
    environment.set("VELMORA_DESKTOP_XDG_CONFIG_HOME", std::nullopt);
    environment.set("VELMORA_DESKTOP_XDG_CACHE_HOME", std::nullopt);
    environment.set("VELMORA_DESKTOP_XDG_STATE_HOME", std::nullopt);

    const std::string url = "https://sso.example/authorize?client=velmora&state=a1";
    std::optional<bool> opened;
    XdgURLOpener().open(url, [&](bool result) { opened = result; });
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return opened.has_value(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(*opened);

    std::ifstream addressFile(folder / "address");
    std::string address((std::istreambuf_iterator<char>(addressFile)), std::istreambuf_iterator<char>());
    EXPECT_EQ(address, url);
    std::map<std::string, std::string> seen;
    std::ifstream environmentFile(folder / "environment");
    for (std::string line; std::getline(environmentFile, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) seen[line.substr(0, equals)] = line.substr(equals + 1);
    }
    ASSERT_FALSE(seen.empty()) << "the stand-in xdg-open did not run";
    EXPECT_EQ(seen["HOME"], member);
    EXPECT_EQ(seen["XDG_DATA_HOME"], member + "/data");
    // Left unset, so the browser derives them from the member's home, not from Velmora's.
    EXPECT_EQ(seen.count("XDG_CONFIG_HOME"), 0u);
    EXPECT_EQ(seen.count("XDG_CACHE_HOME"), 0u);
    for (const auto& [name, value] : seen) {
        EXPECT_NE(name.rfind("VELMORA_DESKTOP_", 0), 0u) << name << " reached the browser";
        EXPECT_EQ(value.find(own), std::string::npos) << name << "=" << value << " points into Velmora's own home";
    }
}

} // namespace
} // namespace velmora
