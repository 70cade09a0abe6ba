// The real Velmora program on a virtual X display with its own session bus and a stand-in
// StatusNotifier watcher. It runs as an unprivileged user (as on a desktop), in a network
// namespace of its own with nothing but loopback, over a private home with a signed-in
// member, so that nothing it tries can leave the machine or touch the system's daemons.

#include "Auth/LocalTokensStorage.h"
#include "Core/CoreFactory.h"
#include "LocalDatabase/LocalDatabase.h"
#include "LocalDatabase/Stores/LocalUsersStorage.h"

#include "platform/Keychain.h"
#include "platform/UserDefaults.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/SearchableAncestors.h"
#include "testsupport/Command.h"
#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace velmora {
namespace {

namespace fs = std::filesystem;

constexpr uid_t desktopUser = 65534;  // nobody
constexpr gid_t desktopGroup = 65534; // nogroup
constexpr const char* token = "tok-7f3a9c2e51d04b8e";

std::string readAll(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every log file the program wrote under the home, joined.
std::string logs(const fs::path& home) {
    std::string text;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(home / "state", ec)) {
        if (entry.is_regular_file() && entry.path().extension() == ".log") text += readAll(entry.path());
    }
    return text;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class TrayProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for the network namespace and the desktop user";
        for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/dbus-daemon", "/usr/bin/dbus-send",
                                 "/usr/bin/setpriv", "/usr/bin/unshare", "/usr/bin/python3"}) {
            if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed";
        }
        seedSignedInMember();
        // The program and the watcher run as the desktop user from the checkout, which may sit
        // below a folder only root can enter (mktemp -d); grant search, not read, on the way
        // there for the test's length.
        reachable = std::make_unique<testsupport::SearchableAncestors>(
            std::vector<fs::path>{VELMORA_PROGRAM, VELMORA_SNI_WATCHER});
        // The desktop user owns its home; the test's temporary folder must let it in.
        fs::permissions(home.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
        testsupport::Command::check({"/bin/chown", "-R", "65534:65534", home.path().string()});

        display = ":" + std::to_string(90 + ::getpid() % 100);
        xvfb = std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{"/usr/bin/Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
            std::map<std::string, std::string>{}, home.path() / "xvfb.out");
        const fs::path xSocket = "/tmp/.X11-unix/X" + display.substr(1);
        ASSERT_TRUE(waitFor([&] { return fs::exists(xSocket); }, 10s)) << xvfb->output();

        busAddress = "unix:path=" + (home.path() / "bus").string();
        bus = asDesktopUser({"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=" + busAddress}, "bus.out");
        ASSERT_TRUE(waitFor([&] { return fs::exists(home.path() / "bus"); }, 10s)) << bus->output();
        watcher = asDesktopUser({"/usr/bin/python3", VELMORA_SNI_WATCHER, "120"}, "watcher.out");
        ASSERT_TRUE(waitFor([&] { return watcher->output().find("ready") != std::string::npos; }, 10s))
            << watcher->output();
    }

    void TearDown() override {
        velmora.reset();
        watcher.reset();
        bus.reset();
        xvfb.reset();
        reachable.reset();
    }

    std::unique_ptr<testsupport::SearchableAncestors> reachable;

    void seedSignedInMember() {
        auto database = std::make_shared<LocalDatabase>();
        LocalUsersStorage users(database);
        B2BUser member("member-1", std::string("Member"), std::string("m@example.com"), std::nullopt, std::nullopt,
                       std::string("LT"), false);
        database->write([&](DatabaseConnection* c) { users.replaceUser(c, member); });
        LocalTokensStorage(std::make_shared<platform::Keychain>(CoreFactory::tokensKeychainService))
            .setTokens(clientapi::Tokens(3600, std::string("access"), std::string("renew")));
        auto defaults = platform::UserDefaults::standard();
        defaults->set("hasUserUnderstoodTheProcessOfCreatingVPNProfile", true);
        defaults->synchronize();
    }

    std::map<std::string, std::string> desktopEnvironment() const {
        return {{"DISPLAY", display},
                {"DBUS_SESSION_BUS_ADDRESS", busAddress},
                {"VELMORA_HOME", home.path().string()},
                {"VELMORA_RESOURCES", VELMORA_SOURCE_RESOURCES_DIR},
                {"HOME", home.path().string()},
                {"XDG_RUNTIME_DIR", ""},
                {"QT_QPA_PLATFORM", "xcb"}};
    }

    std::vector<std::string> desktopUserPrefix() const {
        return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    }

    std::unique_ptr<testsupport::ChildProcess> asDesktopUser(std::vector<std::string> argv, const std::string& output) {
        auto command = desktopUserPrefix();
        command.insert(command.end(), argv.begin(), argv.end());
        return std::make_unique<testsupport::ChildProcess>(command, desktopEnvironment(), home.path() / output);
    }

    // The program in a network namespace with only loopback, as the desktop user.
    std::unique_ptr<testsupport::ChildProcess> startVelmora(const std::vector<std::string>& arguments,
                                                            const std::string& output) {
        std::vector<std::string> command{"/usr/bin/unshare", "--net", "--"};
        auto user = desktopUserPrefix();
        command.insert(command.end(), user.begin(), user.end());
        command.push_back(VELMORA_PROGRAM);
        command.insert(command.end(), arguments.begin(), arguments.end());
        auto environment = desktopEnvironment();
        // A sanitizer build's leak scan runs after main returns and takes seconds on a busy
        // machine; it is not the program's own time to end, which the test bounds. The
        // program's code keeps its leak checks in the in-process tests.
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        environment["ASAN_OPTIONS"] = std::string(sanitizer ? sanitizer : "") + ":detect_leaks=0";
        return std::make_unique<testsupport::ChildProcess>(command, environment, home.path() / output);
    }

    std::string registeredItem() const {
        std::istringstream lines(watcher->output());
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string word, service;
            if (words >> word >> service && word == "registered") return service;
        }
        return "";
    }

    std::vector<std::string> visibleWindows(const std::string& name) {
        auto result = testsupport::Command::run({"/usr/bin/env", "DISPLAY=" + display, "/usr/bin/xdotool", "search",
                                                 "--onlyvisible", "--name", name});
        std::vector<std::string> windows;
        std::istringstream lines(result.output);
        std::string line;
        while (std::getline(lines, line)) {
            if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) windows.push_back(line);
        }
        return windows;
    }

    testsupport::TempHome home;
    std::string display;
    std::string busAddress;
    std::unique_ptr<testsupport::ChildProcess> xvfb;
    std::unique_ptr<testsupport::ChildProcess> bus;
    std::unique_ptr<testsupport::ChildProcess> watcher;
    std::unique_ptr<testsupport::ChildProcess> velmora;
};

TEST_F(TrayProgramTest, RegistersItsItemOpensThePopoverTakesASecondStartsURLAndEndsOnSigterm) {
    velmora = startVelmora({}, "velmora.out");
    ASSERT_TRUE(waitFor([&] { return !registeredItem().empty(); }, 30s))
        << watcher->output() << velmora->output() << logs(home.path());
    EXPECT_TRUE(visibleWindows("^Velmora$").empty()) << "no popover before a click";

    // The tray host activates the item (a left click): the popover maps.
    auto activate = desktopUserPrefix();
    for (const std::string& part : std::vector<std::string>{"/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=" + busAddress, "/usr/bin/dbus-send",
                             "--session", "--print-reply", "--dest=" + registeredItem(), "/StatusNotifierItem",
                             "org.kde.StatusNotifierItem.Activate", "int32:640", "int32:12"}) {
        activate.push_back(part);
    }
    auto activated = testsupport::Command::run(activate);
    ASSERT_EQ(activated.exitCode, 0) << activated.output;
    EXPECT_TRUE(waitFor([&] { return visibleWindows("^Velmora$").size() == 1; }, 10s)) << velmora->output();

    // A second start hands the sign-in callback over and ends with 0.
    auto second = startVelmora({std::string("velmora://auth?exchange_token=") + token}, "second.out");
    EXPECT_EQ(second->waitFor(20s), 0) << second->output();
    EXPECT_TRUE(waitFor([&] { return logs(home.path()).find("[DeepLinkManager] will handle action: auth") !=
                                     std::string::npos; },
                        10s))
        << logs(home.path());
    EXPECT_TRUE(velmora->isRunning());

    // SIGTERM ends it without asking, with 0, within 5 s.
    velmora->signal(SIGTERM);
    EXPECT_EQ(velmora->waitFor(5s), 0) << velmora->output();

    for (const auto& text : {logs(home.path()), velmora->output(), second->output(), watcher->output()}) {
        EXPECT_EQ(text.find(token), std::string::npos) << "the token reached a log";
    }
}

} // namespace
} // namespace velmora
