/*
 * Checks the launcher on two levels. The delegate is called directly, with counting callbacks in
 * its Environment, and the built launcher program is run as a child process beside a small shell
 * script that plays the application. The process tests see the outcome from outside: the exit
 * status, the marker file the script writes, and notifications posted through a folder in the
 * private home.
 */
#include "AppDelegate.h"

#include "platform/system/ApplicationInstance.h"
#include "platform/base/BundleInfo.h"
#include "platform/system/DistributedNotificationCenter.h"
#include "platform/storage/Folders.h"
#include "platform/concurrency/RunLoop.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

TEST(LauncherIdentifier, DerivationTable) {
    using velmoralauncher::AppDelegate;
    EXPECT_EQ(AppDelegate::mainApplicationIdentifier("com.quillon.macos.crewvane.QuillonCrewvaneLauncher"),
              "com.quillon.macos.crewvane");
    EXPECT_EQ(AppDelegate::mainApplicationIdentifier("nodots"), "");
    // Empty pieces are dropped first, leaving a, b and c; then c goes as the last piece, which
    // gives "a.b".
    EXPECT_EQ(AppDelegate::mainApplicationIdentifier("a..b.c."), "a.b");
    EXPECT_EQ(AppDelegate::mainApplicationIdentifier(""), "");
}

// The observe and applicationPath callbacks stay unset, so reaching either would throw
// std::bad_function_call and fail the test as well.
TEST(LauncherDelegate, WithoutAnIdentifierNothingHappensAndItStays) {
    int calls = 0;
    velmoralauncher::AppDelegate::Environment environment;
    environment.bundleIdentifier = [] { return std::nullopt; };
    environment.isRunning = [&](const std::string&) { return ++calls, false; };
    environment.launch = [&](const fs::path&) { return ++calls, true; };
    environment.terminate = [&](const std::string&) { ++calls; };
    velmoralauncher::AppDelegate delegate(environment);
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(calls, 0);
}

// The launcher program run for real: copied with a stand-in application into a fresh
// installation folder, inside the test's private home.
class LauncherProcessTest : public ::testing::Test {
protected:
    // The launcher looks for the application beside its own resolved /proc/self/exe, so it has to
    // be a real copy: a symbolic link would lead back to the build folder.
    void SetUp() override {
        install = home.path() / "install dir";
        fs::create_directories(install);
        fs::copy_file(VELMORA_LAUNCHER_PROGRAM, install / "VelmoraLauncher");
        marker = home.path() / "started";
    }

    void installStandIn() {
        // Records that it ran, then ends: the launcher must not depend on it staying.
        const auto path = install / "Velmora";
        // The temporary stream closes the file at the end of this statement, so the script is
        // complete before anything runs it.
        std::ofstream(path) << "#!/bin/sh\necho started >> '" << marker.string() << "'\n";
        ::chmod(path.c_str(), 0755);
    }

    std::unique_ptr<testsupport::ChildProcess> startLauncher() {
        return std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{(install / "VelmoraLauncher").string()},
            std::map<std::string, std::string>{{"VELMORA_HOME", home.path().string()}}, home.path() / "launcher.out");
    }

    // Polls for up to about 5 seconds (500 rounds of 10 ms).
    bool waitForMarker() {
        for (int i = 0; i < 500 && !fs::exists(marker); ++i) std::this_thread::sleep_for(10ms);
        return fs::exists(marker);
    }

    // Posts until the launcher's observer is there (it registers right before it starts the application).
    std::size_t postWhenObserved(const std::string& object) {
        platform::DistributedNotificationCenter center(platform::Folders::runtime() / "notify");
        for (int i = 0; i < 300; ++i) {
            // A count of zero means nobody took the post yet, so it is repeated; the first nonzero
            // count ends the loop, and the launcher gets one post per call.
            if (auto taken = center.post("Velmora.TerminateLauncherApplication", object)) return taken;
            std::this_thread::sleep_for(10ms);
        }
        return 0;
    }

    testsupport::TempHome home;
    fs::path install;
    fs::path marker;
};

TEST_F(LauncherProcessTest, ApplicationRunningEndsTheLauncherAtOnceAndStartsNothing) {
    installStandIn();
    // Has to stay in scope until the launcher has ended, since it is what makes the application
    // look running.
    auto instance = platform::ApplicationInstance::claim(platform::BundleInfo::identifier, {});
    ASSERT_TRUE(instance);
    auto launcher = startLauncher();
    ASSERT_TRUE(launcher->started());
    EXPECT_EQ(launcher->waitFor(5s), 0) << launcher->output();
    EXPECT_FALSE(fs::exists(marker));
    // No observer was left behind.
    std::error_code ec;
    // A folder that was never created sets ec, which counts as no observer too.
    EXPECT_TRUE(fs::is_empty(platform::Folders::runtime() / "notify", ec) || ec);
}

TEST_F(LauncherProcessTest, StartsTheApplicationWaitsAndOnlyTheApplicationsObjectEndsIt) {
    installStandIn();
    auto launcher = startLauncher();
    ASSERT_TRUE(waitForMarker()) << launcher->output();
    EXPECT_FALSE(launcher->waitFor(300ms)) << "the launcher waits after a good start";

    // The count is 1 here too: the launcher's observer takes the post, but its object does not
    // match, so the launcher stays.
    EXPECT_EQ(postWhenObserved("com.quillon.macos.crewvane.other"), 1u);
    EXPECT_FALSE(launcher->waitFor(300ms)) << "another object's notification leaves it running";

    EXPECT_EQ(postWhenObserved(platform::BundleInfo::identifier), 1u);
    EXPECT_EQ(launcher->waitFor(5s), 0);
}

TEST_F(LauncherProcessTest, AFailedStartEndsIt) {
    // No application in the installation folder.
    auto launcher = startLauncher();
    // A failed start still exits with 0: the delegate drops its observer, and main stops the run
    // loop and returns normally.
    EXPECT_EQ(launcher->waitFor(5s), 0) << launcher->output();
    EXPECT_FALSE(fs::exists(marker));
}

} // namespace
