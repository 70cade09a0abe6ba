// Catalogue replace, full read and lookup by id on a real database file; and the replace
// paired with a bare SQLite refill of the same rows (BM_ReplaceVersusBareRefill).
#include "LocalDatabase/LocalDatabase.h"
#include "LocalDatabase/Stores/LocalServerBundlesStorage.h"
#include "LocalDatabase/tests/CatalogueFixture.h"
#include "benchsupport/RoundStatistics.h"
#include "testsupport/TempHome.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <sched.h>
#include <sys/resource.h>

#include <array>
#include <bit>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <unordered_map>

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

// The same catalogue rows written by a careful hand with SQLite alone: a file with the same
// tables, indexes and settings (made by LocalDatabase, then opened directly: write-ahead log,
// synchronous NORMAL, the same cache, freed pages not zeroed), one transaction that empties the six tables and inserts
// every row with prepared statements straight from the service's models (one location row
// per distinct place, one address row per distinct tunnel address, as the storage writes).
class BareRefill {
public:
    explicit BareRefill(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        std::filesystem::path file;
        {
            LocalDatabase made(LocalDatabase::Options{folder, "com.quillon.macos.crewvane", nullptr});
            made.write([](DatabaseConnection*) {});
            file = made.filePath();
        }
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            throw std::runtime_error("cannot open the bare file");
        }
        exec("PRAGMA journal_mode = WAL");
        exec("PRAGMA synchronous = NORMAL");
        exec("PRAGMA cache_size = -16384");
        // Freed pages are not zeroed, as the storage has them while it empties the catalogue.
        exec("PRAGMA secure_delete = FAST");
        bundle_ = prepare("INSERT INTO \"RLMServerBundle\" (\"id\", \"identifier\", \"name\", \"type\", "
                          "\"smartAccessEnabled\", \"owner\", \"position\") VALUES (?, ?, ?, ?, ?, ?, ?)");
        technology_ = prepare("INSERT INTO \"RLMTechnology\" (\"owner\", \"position\", \"identifier\", \"hostname\") "
                              "VALUES (?, ?, ?, ?)");
        ip_ = prepare("INSERT INTO \"RLMTechnologyIp\" (\"owner\", \"position\", \"id\", \"address\", \"version\", "
                      "\"location\", \"serverKey\", \"serverLocalIp\", \"hostname\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        location_ = prepare("INSERT INTO \"RLMLocation\" (\"latitude\", \"longitude\") VALUES (?, ?)");
        cidr_ = prepare("INSERT INTO \"RLMTunnelCidr\" (\"owner\", \"position\", \"address\", \"maskLength\") "
                        "VALUES (?, ?, ?, ?)");
        address_ = prepare("INSERT INTO \"RLMTunnelCidrAddress\" (\"byte1\", \"byte2\", \"byte3\", \"byte4\") "
                           "VALUES (?, ?, ?, ?)");
    }
    ~BareRefill() {
        for (auto* s : {bundle_, technology_, ip_, location_, cidr_, address_}) sqlite3_finalize(s);
        sqlite3_close(db_);
    }

    void refill(const std::vector<clientapi::ServerBundle>& catalogue) {
        exec("BEGIN IMMEDIATE");
        exec("DELETE FROM \"RLMTunnelCidrAddress\"; DELETE FROM \"RLMTunnelCidr\"; DELETE FROM \"RLMLocation\"; "
             "DELETE FROM \"RLMTechnologyIp\"; DELETE FROM \"RLMTechnology\"; DELETE FROM \"RLMServerBundle\";");
        locations_.clear();
        addresses_.clear();
        int64_t position = 0;
        for (const auto& b : catalogue) add(b, 0, position++);
        exec("COMMIT");
    }

private:
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db_));
        }
        return statement;
    }
    void exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
    }
    static void text(sqlite3_stmt* s, int i, const std::optional<std::string>& value) {
        if (value) sqlite3_bind_text(s, i, value->data(), static_cast<int>(value->size()), SQLITE_STATIC);
        else sqlite3_bind_null(s, i);
    }
    static void integer(sqlite3_stmt* s, int i, std::optional<int64_t> value) {
        if (value) sqlite3_bind_int64(s, i, *value);
        else sqlite3_bind_null(s, i);
    }
    void run(sqlite3_stmt* s) {
        if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
        sqlite3_reset(s);
    }

    // owner 0: top level (NULL).
    void add(const clientapi::ServerBundle& b, int64_t owner, int64_t position) {
        sqlite3_bind_int64(bundle_, 1, b.id.value_or(0));
        text(bundle_, 2, b.identifier);
        text(bundle_, 3, b.name);
        text(bundle_, 4, b.type);
        integer(bundle_, 5, b.smartAccessEnabled ? std::optional<int64_t>(*b.smartAccessEnabled) : std::nullopt);
        integer(bundle_, 6, owner ? std::optional<int64_t>(owner) : std::nullopt);
        sqlite3_bind_int64(bundle_, 7, position);
        run(bundle_);
        const int64_t row = sqlite3_last_insert_rowid(db_);
        int64_t techPosition = 0;
        static const std::vector<clientapi::Technology> noTechnologies;
        for (const auto& t : b.technologies ? *b.technologies : noTechnologies) {
            sqlite3_bind_int64(technology_, 1, row);
            sqlite3_bind_int64(technology_, 2, techPosition++);
            text(technology_, 3, t.identifier);
            text(technology_, 4, t.hostname);
            run(technology_);
            const int64_t techRow = sqlite3_last_insert_rowid(db_);
            int64_t ipPosition = 0;
            static const std::vector<clientapi::TechnologyIp> noIps;
            for (const auto& i : t.ips ? *t.ips : noIps) addIp(i, techRow, ipPosition++);
        }
        int64_t childPosition = 0;
        static const std::vector<clientapi::ServerBundle> noBundles;
        for (const auto& child : b.bundles ? *b.bundles : noBundles) add(child, row, childPosition++);
    }

    void addIp(const clientapi::TechnologyIp& i, int64_t owner, int64_t position) {
        std::optional<int64_t> locationRow;
        if (i.location) {
            const double latitude = i.location->latitude.value_or(0);
            const double longitude = i.location->longitude.value_or(0);
            const std::pair key(std::bit_cast<uint64_t>(latitude), std::bit_cast<uint64_t>(longitude));
            if (auto found = locations_.find(key); found != locations_.end()) {
                locationRow = found->second;
            } else {
                sqlite3_bind_double(location_, 1, latitude);
                sqlite3_bind_double(location_, 2, longitude);
                run(location_);
                locationRow = locations_[key] = sqlite3_last_insert_rowid(db_);
            }
        }
        sqlite3_bind_int64(ip_, 1, owner);
        sqlite3_bind_int64(ip_, 2, position);
        sqlite3_bind_int64(ip_, 3, i.id.value_or(0));
        const std::string& address = i.address ? *i.address : empty_;
        sqlite3_bind_text(ip_, 4, address.data(), static_cast<int>(address.size()), SQLITE_STATIC);
        sqlite3_bind_int64(ip_, 5, i.version.value_or(0));
        integer(ip_, 6, locationRow);
        text(ip_, 7, i.serverKey);
        text(ip_, 8, i.serverLocalIp);
        text(ip_, 9, i.hostname);
        run(ip_);
        const int64_t ipRow = sqlite3_last_insert_rowid(db_);
        int64_t cidrPosition = 0;
        static const std::vector<clientapi::TunnelCidr> noCidrs;
        for (const auto& c : i.tunnelCidrs ? *i.tunnelCidrs : noCidrs) {
            std::optional<int64_t> addressRow;
            if (c.address) {
                const std::array<std::optional<int64_t>, 4> key{c.address->byte1, c.address->byte2, c.address->byte3,
                                                                c.address->byte4};
                if (auto found = addresses_.find(key); found != addresses_.end()) {
                    addressRow = found->second;
                } else {
                    for (int b = 0; b < 4; ++b) integer(address_, b + 1, key[static_cast<size_t>(b)]);
                    run(address_);
                    addressRow = addresses_[key] = sqlite3_last_insert_rowid(db_);
                }
            }
            sqlite3_bind_int64(cidr_, 1, ipRow);
            sqlite3_bind_int64(cidr_, 2, cidrPosition++);
            integer(cidr_, 3, addressRow);
            integer(cidr_, 4, c.maskLength);
            run(cidr_);
        }
    }

    const std::string empty_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* bundle_ = nullptr;
    sqlite3_stmt* technology_ = nullptr;
    sqlite3_stmt* ip_ = nullptr;
    sqlite3_stmt* location_ = nullptr;
    sqlite3_stmt* cidr_ = nullptr;
    sqlite3_stmt* address_ = nullptr;
    std::map<std::pair<uint64_t, uint64_t>, int64_t> locations_;
    std::map<std::array<std::optional<int64_t>, 4>, int64_t> addresses_;
};

// Keeps this thread on one CPU until it ends, then gives back the CPUs it had.
class OneCpu {
public:
    explicit OneCpu(int cpu) {
        sched_getaffinity(0, sizeof before_, &before_);
        CPU_ZERO(&only_);
        CPU_SET(cpu, &only_);
        sched_setaffinity(0, sizeof only_, &only_);
    }
    ~OneCpu() { sched_setaffinity(0, sizeof before_, &before_); }
    OneCpu(const OneCpu&) = delete;
    OneCpu& operator=(const OneCpu&) = delete;
    // Puts the calling thread on the same CPU.
    void join() const { sched_setaffinity(0, sizeof only_, &only_); }

private:
    cpu_set_t before_{};
    cpu_set_t only_{};
};

// The storage's replace of a catalogue of N shared gateways (4 technologies x 4 addresses
// each) by another of the same size, as the data refresh does it (through the database's
// writer), paired per round with the bare refill of the same rows into a file of its own;
// the arms alternate which goes first. Each arm alternates between two catalogues, so every
// replace changes every row. The iteration's time is the storage's replace.
// The replace runs on the database's writer thread and the bare refill on this one; both
// are kept on the CPU this thread is on. Left to the scheduler, each arm kept to a CPU of
// its own, and on a shared machine two CPUs of one run differed by up to 40%: the ratio came
// out 0.8x or 1.6x by where the two threads had landed.
void BM_ReplaceVersusBareRefill(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    using benchsupport::RoundStatistics;
    const int gateways = static_cast<int>(state.range(0));
    testsupport::TempHome scratch;
    const std::vector<std::vector<clientapi::ServerBundle>> catalogues = {testing::makeCatalogue(0, gateways, "A"),
                                                                          testing::makeCatalogue(0, gateways, "B")};
    auto database = std::make_shared<LocalDatabase>(
        LocalDatabase::Options{scratch.path() / "ours", "com.quillon.macos.crewvane", nullptr});
    LocalServerBundlesStorage storage(database);
    BareRefill bare(scratch.path() / "bare");
    OneCpu cpu(sched_getcpu());
    database->write([&](DatabaseConnection*) { cpu.join(); });
    database->write([&](DatabaseConnection* c) { storage.replaceServerBundles(c, catalogues[0]); });
    bare.refill(catalogues[0]);
    std::vector<double> ours, anchor;
    int round = 0;
    for (auto _ : state) {
        const auto& next = catalogues[static_cast<size_t>(round + 1) % 2];
        auto timeOurs = [&] {
            const auto start = Clock::now();
            database->write([&](DatabaseConnection* c) { storage.replaceServerBundles(c, next); });
            return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        };
        auto timeBare = [&] {
            const auto start = Clock::now();
            bare.refill(next);
            return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        };
        double o, b;
        if (RoundStatistics::oursFirst(round++)) {
            o = timeOurs();
            b = timeBare();
        } else {
            b = timeBare();
            o = timeOurs();
        }
        ours.push_back(o);
        anchor.push_back(b);
        state.SetIterationTime(o / 1000);
    }
    const auto ratios = RoundStatistics::spread(RoundStatistics::pairedRatios(ours, anchor));
    state.counters["ratio_median"] = ratios.median;
    state.counters["ratio_q1"] = ratios.q1;
    state.counters["ratio_q3"] = ratios.q3;
    state.counters["ours_median_ms"] = RoundStatistics::quantile(ours, 0.5);
    state.counters["bare_median_ms"] = RoundStatistics::quantile(anchor, 0.5);
    // The machine is shared: each line carries the load it was measured under.
    state.SetLabel("load " + RoundStatistics::loadAverage());
}
BENCHMARK(BM_ReplaceVersusBareRefill)->ArgName("gateways")->Arg(2000)->Iterations(30)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ReplaceVersusBareRefill)->ArgName("gateways")->Arg(20000)->Iterations(8)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::printf("load before: %s\n", benchsupport::RoundStatistics::loadAverage().c_str());
    benchmark::RunSpecifiedBenchmarks();
    std::printf("load after: %s\n", benchsupport::RoundStatistics::loadAverage().c_str());
    benchmark::Shutdown();
    return 0;
}
