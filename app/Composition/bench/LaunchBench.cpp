// Start-up cost of the application core: in a fresh process over a home with a signed-in
// member and 2,000 gateways, open the database, build the coordinator's objects and force
// the launch list. Each run is its own child process (nothing warm); the child answers
// with its own measurement, taken from before the database opens to after the launch
// list. All requests go to a loopback service the child starts before it measures.
#include "API/tests/APITestSupport.h"
#include "API/LocalTokensStorage.h"
#include "Composition/AppState/ModernLocalNotificator.h"
#include "Composition/CoreFactory.h"
#include "LocalDatabase/LocalDatabase.h"
#include "LocalDatabase/Stores/LocalServerBundlesStorage.h"
#include "LocalDatabase/Stores/LocalUsersStorage.h"
#include "LocalDatabase/tests/CatalogueFixture.h"

#include "platform/storage/Folders.h"
#include "platform/concurrency/RunLoop.h"

#include "testsupport/LoopbackHttpService.h"
#include "testsupport/TempHome.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

namespace {

using namespace velmora;

constexpr int kGateways = 2000;
constexpr const char* kChildFlag = "--launch-child";

// The always-on helper's entry without a helper: every request fails at once.
class AbsentAlwaysOn final : public alwayson::AlwaysOnVPNManager {
public:
    void setKillSwitch(bool, alwayson::HelperConnectionManager::BoolCompletion completion) override {
        if (completion) completion(false);
    }
    void updateKillSwitchAllowed(std::vector<std::string>, alwayson::HelperConnectionManager::BoolCompletion completion) override {
        if (completion) completion(false);
    }
    void pauseKillSwitch(alwayson::HelperConnectionManager::BoolCompletion completion) override {
        if (completion) completion(false);
    }
    void unpauseKillSwitch(alwayson::HelperConnectionManager::BoolCompletion completion) override {
        if (completion) completion(false);
    }
    void getKillSwitchStatus(std::function<void(std::optional<alwayson::KillSwitchStatus>)> completion) override {
        completion(std::nullopt);
    }
    void getPredefinedConfiguration(std::function<void(alwayson::PredefinedConfigResult)> completion) override {
        completion(alwayson::PredefinedConfigError::connectionFailed());
    }
};

// The home the children start in: a member with tokens and the 2,000-gateway catalogue.
struct PreparedHome {
    testsupport::TempHome home;
    PreparedHome() {
        auto database = std::make_shared<LocalDatabase>();
        LocalServerBundlesStorage servers(database);
        LocalUsersStorage users(database);
        auto catalogue = velmora::testing::makeCatalogue(20, kGateways, "A");
        B2BUser member("u1", "Ada", "ada@example.org", std::nullopt, std::nullopt, "DE", false);
        database->write([&](DatabaseConnection* c) {
            servers.replaceServerBundles(c, catalogue);
            users.replaceUser(c, member);
        });
        LocalTokensStorage(std::make_shared<platform::Keychain>(CoreFactory::tokensKeychainService))
            .setTokens(clientapi::Tokens(1, std::string("token"), std::string("renew")));
    }
};

// Runs in the child: measures and prints milliseconds.
int runLaunchChild() {
    apitest::LoopbackAPI service;
    service.service.setFallback([](const testsupport::RecordedRequest&) {
        return testsupport::ScriptedResponse::json(404, "{}");
    });
    auto start = std::chrono::steady_clock::now();
    CoreFactory::Inputs inputs;
    inputs.database = std::make_shared<LocalDatabase>();
    inputs.api = service.api;
    inputs.useTunnelDrivers = false;  // no SDK managers or helper in the measurement
    inputs.makeAlwaysOnVPNManager = [](std::weak_ptr<alwayson::AppConnection>) { return std::make_shared<AbsentAlwaysOn>(); };
    inputs.notificator = std::make_shared<ModernLocalNotificator>(
        std::make_shared<platform::UserNotificationCenter>("unix:path=/nonexistent/velmora-bench-bus"));
    CoreFactory factory(std::move(inputs));
    // What building the coordinator reads, then the launch list.
    factory.appStateManager();
    factory.userSessionManager();
    factory.connectionHelper();
    factory.twoFactorAuthMethodsUpdateManager();
    factory.sharedTwoFactorConfigurationRepository();
    factory.forceLaunchSingletons();
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f\n", ms);
    std::fflush(stdout);
    // Let what the launch started settle before the objects go.
    platform::RunLoop::runUntil([] { return false; }, std::chrono::milliseconds(100));
    return 0;
}

// One child run; its measurement in milliseconds, negative on failure.
double runChild() {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string self = "/proc/self/exe";
    std::string flag = kChildFlag;
    char* argv[] = {self.data(), flag.data(), nullptr};
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string output;
    char buffer[128];
    ssize_t n = 0;
    while (spawned == 0 && (n = ::read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    if (spawned == 0) ::waitpid(pid, &status, 0);
    if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || output.empty()) return -1;
    return std::strtod(output.c_str(), nullptr);
}

void BM_LaunchInFreshProcess(benchmark::State& state) {
    static PreparedHome prepared;
    for (auto _ : state) {
        double ms = runChild();
        if (ms < 0) {
            state.SkipWithError("the child did not report");
            break;
        }
        state.SetIterationTime(ms / 1000.0);
    }
}
BENCHMARK(BM_LaunchInFreshProcess)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

} // namespace

// Each measurement runs in a fresh copy of this program.
int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == kChildFlag) return runLaunchChild();
    testsupport::TempHome::sweepAtExit();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
