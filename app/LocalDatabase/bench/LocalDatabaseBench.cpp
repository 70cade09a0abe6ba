// Catalogue replace, full read and lookup by id on a real database file.
#include "LocalDatabase/LocalDatabase.h"
#include "LocalDatabase/Stores/LocalServerBundlesStorage.h"
#include "LocalDatabase/tests/CatalogueFixture.h"
#include "testsupport/TempHome.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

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
        storage = std::make_unique<LocalServerBundlesStorage>(database);
        catalogues = {testing::makeCatalogue(kGateways, 0, "A"), testing::makeCatalogue(kGateways, 0, "B")};
        replace(0);
    }
    void replace(size_t which) {
        database->write([&](DatabaseConnection* c) { storage->replaceServerBundles(c, catalogues[which % 2]); });
    }

    testsupport::TempHome home;
    std::filesystem::path folder;
    std::shared_ptr<LocalDatabase> database;
    std::unique_ptr<LocalServerBundlesStorage> storage;
    std::vector<std::vector<clientapi::ServerBundle>> catalogues;
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// CPU time of every thread of the process, in milliseconds.
double processCpuMilliseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Replaces a stored catalogue of 2,000 gateways x 4 technologies x 4 addresses with another.
// The work runs on the database's writer thread, so the benchmark's own CPU time (this
// thread's) is nearly nil: "process_cpu_ms" is the CPU time of all threads per replace.
void BM_ReplaceCatalogue(benchmark::State& state) {
    auto& f = fixture();
    size_t round = 1;
    double cpuBefore = processCpuMilliseconds();
    for (auto _ : state) f.replace(round++);
    state.counters["process_cpu_ms"] =
        benchmark::Counter((processCpuMilliseconds() - cpuBefore) / static_cast<double>(state.iterations()));
    state.counters["gateways"] = kGateways;
}
BENCHMARK(BM_ReplaceCatalogue)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Reads the organization's whole tree back ("private" with its 2,000 gateways).
void BM_ReadCatalogue(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto bundles = f.storage->serverBundles(std::string("private"), std::string("filtration"));
        benchmark::DoNotOptimize(bundles);
        if (bundles.size() != 1 || bundles[0].bundles->size() != static_cast<size_t>(kGateways)) {
            state.SkipWithError("wrong catalogue");
        }
    }
}
BENCHMARK(BM_ReadCatalogue)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Reads every stored bundle at every depth (each gateway on its own and inside "private").
void BM_ReadEveryBundle(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto bundles = f.storage->serverBundles(std::nullopt, std::nullopt);
        benchmark::DoNotOptimize(bundles);
    }
}
BENCHMARK(BM_ReadEveryBundle)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One gateway with its tree, found by its id.
void BM_LookupGatewayById(benchmark::State& state) {
    auto& f = fixture();
    int64_t id = 1000 + kGateways / 2;
    for (auto _ : state) {
        auto bundle = f.storage->serverBundle(id++);
        if (id == 1000 + kGateways) id = 1000;
        benchmark::DoNotOptimize(bundle);
        if (!bundle) state.SkipWithError("gateway not found");
    }
}
BENCHMARK(BM_LookupGatewayById)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
