// One whole reload of the main screen (the notices and the three gateway sections, then
// the list model's update) against one full read of the stored catalogue, on a real
// database with 2,000 shared gateways (50 pinned) and 20 of the organization's own.
#include "Models/B2BUser.h"
#include "LocalDatabase/LocalDatabase.h"
#include "LocalDatabase/Stores/LocalOrganizationSettingsStorage.h"
#include "LocalDatabase/Stores/LocalServerBundlesStorage.h"
#include "LocalDatabase/Stores/LocalUserSettingsStorage.h"
#include "LocalDatabase/Stores/LocalUsersStorage.h"
#include "LocalDatabase/tests/CatalogueFixture.h"
#include "UI/Screens/Main/Logic/AppGatewaysDataProvider.h"
#include "UI/Screens/Main/Logic/MainViewControllerDataProvider.h"
#include "UI/Screens/Main/MainListModel.h"
#include "testsupport/TempHome.h"

#include "platform/concurrency/CurrentValueSubject.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

namespace {

using namespace velmora;

constexpr int kShared = 2000;
// Pinned gateways are picked from the shared ones, so they add rows to the list but no gateways to
// the catalogue.
constexpr int kPinned = 50;
constexpr int kOrganization = 20;

// Holds a disconnected state that nothing here changes, so the timings include no reaction to
// state changes.
class BenchState final : public AppStateProviding {
public:
    AppState currentState() const override { return subject.value(); }
    platform::Publisher<AppState> statePublisher() const override { return subject; }
    platform::CurrentValueSubject<AppState> subject{AppState::disconnected()};
};

// Stands in for the tunnel: it reports disconnected and ignores requests, so a reload starts no
// connection work.
class Idle final : public GatewayConnectionControl {
public:
    VPNStatus status(const std::optional<clientapi::ServerBundle>&) const override { return VPNStatus::disconnected(); }
    void connect(const clientapi::ServerBundle&) override {}
    void disconnect() override {}
};

// Builds the stored data first and the objects that read it afterwards. The order matters: the
// catalogue and the user are written, then the pins are saved for that user, and the providers are
// put on top.
struct Fixture {
    Fixture() {
        folder = home.path() / "bench-data";
        // The folder has to exist before the defaults file and the database are opened in it.
        std::filesystem::create_directories(folder);
        defaults = std::make_shared<platform::UserDefaults>(folder / "defaults.json");
        database = std::make_shared<LocalDatabase>(LocalDatabase::Options{folder, "com.quillon.macos.crewvane", defaults});
        bundles = std::make_shared<LocalServerBundlesStorage>(database);
        users = std::make_shared<LocalUsersStorage>(database);
        database->write([&](DatabaseConnection* c) {
            bundles->replaceServerBundles(c, testing::makeCatalogue(kOrganization, kShared));
            // The id "u1" has to match the one the settings are saved under further down.
            users->replaceUser(c, B2BUser("u1", "Ada", "ada@example.org", std::nullopt, std::nullopt, "DE", false));
        });
        auto settingsStorage = std::make_shared<LocalUserSettingsStorage>(database, users);
        settings = std::make_shared<UserSettingsRepository>(settingsStorage);
        // This is a local copy; the pins added to it reach the database only through saveSettings
        // below.
        auto current = settings->currentSettings();
        // Every 40th shared gateway, pinned in reverse order.
        for (int i = 0; i < kPinned; ++i) {
            // The first pass pins gateway-500000 at position 50 and the last one gateway-501960 at
            // position 1, so the stored order is the reverse of the pinned order and sorting has
            // real work to do.
            current.pinnedServerBundles.emplace_back("gateway-" + std::to_string(500000 + i * 40), kPinned - i);
        }
        database->write([&](DatabaseConnection* c) { settingsStorage->saveSettings(c, "u1", current); });
        servers = std::make_shared<ServersRepository>(bundles, users, settings);
        auto organizationStorage = std::make_shared<LocalOrganizationSettingsStorage>(database);
        auto state = std::make_shared<BenchState>();
        auto handler = std::make_shared<MainViewActionsHandler>(state, std::make_shared<Idle>(), settings,
                                                                std::weak_ptr<MainViewActionsHandlerDelegate>(), nullptr);
        auto appSettings = std::make_shared<AppSettings>(defaults);
        // Marks the posture check as already done, so that it does not stand in the way of the
        // gateway rows counted below.
        appSettings->setHasCheckedDSPCompliance(true);
        provider = MainViewControllerDataProvider::make(
            {std::make_shared<OrganizationGatewaysDataProvider>(servers, state),
             std::make_shared<PinnedGatewaysDataProvider>(servers, state),
             std::make_shared<SharedGatewaysDataProvider>(servers, state), nullptr,
             std::make_shared<OrganizationSettingsRepository>(organizationStorage),
             std::make_shared<AcknowledgedOrganizationSettingsRepository>(organizationStorage, database), handler,
             [] { return AppVersionCheck::Status::supported; }, appSettings, {}});
    }

    // Declared first and so destroyed last: the temporary home outlives the database and the
    // defaults that keep files in it.
    testsupport::TempHome home;
    std::filesystem::path folder;
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<LocalDatabase> database;
    std::shared_ptr<LocalServerBundlesStorage> bundles;
    std::shared_ptr<LocalUsersStorage> users;
    std::shared_ptr<UserSettingsRepository> settings;
    std::shared_ptr<ServersRepository> servers;
    std::shared_ptr<MainViewControllerDataProvider> provider;
    MainListModel model;
};

// Built on the first call and shared by both benchmarks. They call it before their timing loops,
// so the cost of filling the database is not measured.
Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// The yardstick: the shared countries and the organization's tree read once.
void BM_FullCatalogueRead(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto shared = f.bundles->sharedCountryBundles();
        auto organization = f.bundles->serverBundles(std::string("private"), std::string("filtration"));
        // Keeps the compiler from dropping reads whose results are otherwise unused.
        benchmark::DoNotOptimize(shared);
        benchmark::DoNotOptimize(organization);
        // A wrong catalogue size turns the run into an error, so no time is reported for the wrong
        // amount of work.
        if (shared.size() != static_cast<size_t>(kShared)) state.SkipWithError("wrong catalogue");
    }
}
// Wall-clock time also counts waiting, such as on the disk, which CPU time would miss. The run
// lasts at least two seconds to steady the average.
BENCHMARK(BM_FullCatalogueRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// What the screen does on every reload: the content, then the list's rows replaced.
void BM_MainScreenReload(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto content = f.provider->buildNotices([] {});
        // One header for each of the three sections plus 20, 50 and 2000 gateways makes 2073 rows.
        // The pinned gateways count twice, since they also stay in the shared section. A notice
        // among the rows would make the count fail.
        const size_t expected = 3 + kOrganization + kPinned + kShared;
        if (content.rows.size() != expected) state.SkipWithError("wrong rows");
        // The size is checked before this line because the move gives the rows away. Replacing the
        // previous pass's rows is part of the measured time.
        f.model.setItems(std::move(content.rows));
    }
}
BENCHMARK(BM_MainScreenReload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

// Supplies main, which runs the benchmarks registered above.
BENCHMARK_MAIN();
