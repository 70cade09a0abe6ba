// The shared gateway list as the main window reads it (read, filter, distance sort) paired
// with the bare catalogue read it is built on, over a real database file, at 200, 2,000 and
// 20,000 shared gateways. Each iteration is one round of both reads, which alternate which
// goes first; the iteration's time is the repository's read. Printed per count: the arms'
// medians and the median and q1-q3 of the per-round ratios repository/bare, with the load
// before and after the run. Both reads grow about linearly with the gateways (about 8, 90 and
// 900 ms here); 200, 40 and 12 rounds.
//   app_vpn_bench [benchmark flags, e.g. --benchmark_filter=gateways:2000]
#include "LocalDatabase/LocalDatabase.h"
#include "LocalDatabase/Stores/LocalServerBundlesStorage.h"
#include "LocalDatabase/Stores/LocalUserSettingsStorage.h"
#include "LocalDatabase/Stores/LocalUsersStorage.h"
#include "LocalDatabase/tests/CatalogueFixture.h"
#include "VPN/ServersRepository.h"
#include "benchsupport/RoundStatistics.h"
#include "testsupport/TempHome.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace velmora;
using benchsupport::RoundStatistics;
using Clock = std::chrono::steady_clock;

testsupport::TempHome& home() {
    static testsupport::TempHome instance;
    return instance;
}

// One database file holding a catalogue of `gateways` shared gateways and the member.
struct Catalogue {
    explicit Catalogue(int gateways) {
        folder = home().path() / ("bench-data-" + std::to_string(gateways));
        std::filesystem::create_directories(folder);
        database = std::make_shared<LocalDatabase>(LocalDatabase::Options{folder, "com.quillon.macos.crewvane", nullptr});
        storage = std::make_shared<LocalServerBundlesStorage>(database);
        users = std::make_shared<LocalUsersStorage>(database);
        auto settings =
            std::make_shared<UserSettingsRepository>(std::make_shared<LocalUserSettingsStorage>(database, users));
        repository = std::make_unique<ServersRepository>(storage, users, settings);
        // The database benchmark's catalogue, its gateways placed among the shared ones.
        auto catalogue = testing::makeCatalogue(0, gateways, "A");
        B2BUser member("u1", "Ada", "ada@example.org", std::nullopt, UserLocation(48.1, 11.6, "Germany", "DE"), "DE",
                       false);
        database->write([&](DatabaseConnection* c) {
            storage->replaceServerBundles(c, catalogue);
            users->replaceUser(c, member);
        });
    }

    std::filesystem::path folder;
    std::shared_ptr<LocalDatabase> database;
    std::shared_ptr<LocalServerBundlesStorage> storage;
    std::shared_ptr<LocalUsersStorage> users;
    std::unique_ptr<ServersRepository> repository;
};

Catalogue& catalogue(int gateways) {
    static std::map<int, std::unique_ptr<Catalogue>> made;
    auto& entry = made[gateways];
    if (!entry) entry = std::make_unique<Catalogue>(gateways);
    return *entry;
}

// Seconds for one read, the list it returns released inside the time as a caller's would be.
template <typename Read>
double secondsOf(Read read, std::size_t expected, bool& right) {
    const auto start = Clock::now();
    {
        auto bundles = read();
        benchmark::DoNotOptimize(bundles);
        right = right && bundles.size() == expected;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The repository's read (the member's location, IKEv2 removal, filtering, distance order)
// paired in each round with the bare read of the shared gateways from the same file.
void BM_ServerBundles(benchmark::State& state) {
    const auto gateways = static_cast<std::size_t>(state.range(0));
    auto& c = catalogue(static_cast<int>(gateways));
    auto ours = [&](bool& right) { return secondsOf([&] { return c.repository->serverBundles(); }, gateways, right); };
    auto bare = [&](bool& right) { return secondsOf([&] { return c.storage->sharedCountryBundles(); }, gateways, right); };
    std::vector<double> ourTimes, bareTimes;
    bool right = true;
    int round = 0;
    for (auto _ : state) {
        double o, b;
        if (RoundStatistics::oursFirst(round++)) {
            o = ours(right);
            b = bare(right);
        } else {
            b = bare(right);
            o = ours(right);
        }
        ourTimes.push_back(o * 1000);
        bareTimes.push_back(b * 1000);
        state.SetIterationTime(o);
    }
    if (!right) {
        state.SkipWithError("wrong catalogue");
        return;
    }
    const auto ratios = RoundStatistics::spread(RoundStatistics::pairedRatios(ourTimes, bareTimes));
    state.counters["ratio_median"] = ratios.median;
    state.counters["ratio_q1"] = ratios.q1;
    state.counters["ratio_q3"] = ratios.q3;
    state.counters["ours_median_ms"] = RoundStatistics::quantile(ourTimes, 0.5);
    state.counters["bare_median_ms"] = RoundStatistics::quantile(bareTimes, 0.5);
}
// Rounds per count fixed, so the largest catalogue still has enough rounds for its quartiles
// (a minimum time would give it two or three).
BENCHMARK(BM_ServerBundles)->ArgName("gateways")->Arg(200)->Iterations(200)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ServerBundles)->ArgName("gateways")->Arg(2000)->Iterations(40)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ServerBundles)->ArgName("gateways")->Arg(20000)->Iterations(12)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::printf("load before: %s\n", RoundStatistics::loadAverage().c_str());
    benchmark::RunSpecifiedBenchmarks();
    std::printf("load after: %s\n", RoundStatistics::loadAverage().c_str());
    benchmark::Shutdown();
    return 0;
}
