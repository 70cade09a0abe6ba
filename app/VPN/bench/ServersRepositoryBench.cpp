// The shared gateway list as the main window reads it (read, filter, distance sort)
// beside the bare catalogue read it is built on, over a real database file.
#include "LocalDatabase/LocalDatabase.h"
#include "LocalDatabase/Stores/LocalServerBundlesStorage.h"
#include "LocalDatabase/Stores/LocalUserSettingsStorage.h"
#include "LocalDatabase/Stores/LocalUsersStorage.h"
#include "LocalDatabase/tests/CatalogueFixture.h"
#include "VPN/ServersRepository.h"
#include "testsupport/TempHome.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

namespace {

using namespace velmora;

constexpr int kGateways = 2000;

struct Fixture {
    Fixture() {
        folder = home.path() / "bench-data";
        std::filesystem::create_directories(folder);
        database = std::make_shared<LocalDatabase>(LocalDatabase::Options{folder, "com.quillon.macos.crewvane", nullptr});
        storage = std::make_shared<LocalServerBundlesStorage>(database);
        users = std::make_shared<LocalUsersStorage>(database);
        auto settings =
            std::make_shared<UserSettingsRepository>(std::make_shared<LocalUserSettingsStorage>(database, users));
        repository = std::make_unique<ServersRepository>(storage, users, settings);
        // The database benchmark's catalogue, its 2,000 gateways placed among the shared ones.
        auto catalogue = testing::makeCatalogue(0, kGateways, "A");
        B2BUser member("u1", "Ada", "ada@example.org", std::nullopt, UserLocation(48.1, 11.6, "Germany", "DE"), "DE",
                       false);
        database->write([&](DatabaseConnection* c) {
            storage->replaceServerBundles(c, catalogue);
            users->replaceUser(c, member);
        });
    }

    testsupport::TempHome home;
    std::filesystem::path folder;
    std::shared_ptr<LocalDatabase> database;
    std::shared_ptr<LocalServerBundlesStorage> storage;
    std::shared_ptr<LocalUsersStorage> users;
    std::unique_ptr<ServersRepository> repository;
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// The bare read of the 2,000 shared gateways.
void BM_ReadSharedCatalogue(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto bundles = f.storage->sharedCountryBundles();
        benchmark::DoNotOptimize(bundles);
        if (bundles.size() != static_cast<size_t>(kGateways)) state.SkipWithError("wrong catalogue");
    }
}
BENCHMARK(BM_ReadSharedCatalogue)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same read with the member's location, IKEv2 removal, filtering and distance order.
void BM_ServerBundles(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto bundles = f.repository->serverBundles();
        benchmark::DoNotOptimize(bundles);
        if (bundles.size() != static_cast<size_t>(kGateways)) state.SkipWithError("wrong catalogue");
    }
}
BENCHMARK(BM_ServerBundles)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
