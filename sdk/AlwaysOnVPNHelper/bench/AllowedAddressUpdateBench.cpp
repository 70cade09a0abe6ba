// An allowed-address update as the daemon carries it out (one settings write, the files
// that change, one nftables transaction through the daemon's kept libnftables context
// replacing the table, the generation read, the pass over the tracked flows), paired in
// each round with its anchor: the same kind of transaction through a bare libnftables
// context. The two arms alternate which goes first; the ratio is taken per round and its
// median and middle half (q1-q3) printed with the load average before and after.
// Addresses are scattered (no two neighbours, so no set interval merges them) and all new
// on every round: every earlier address is removed, so every round must look at the
// tracked flows. Inside a network namespace this program makes and removes. Needs root.
//
//   alwayson_allowed_update_bench [--addresses N] [--flows N] [--rounds N] [benchmark flags]
//
// Without --addresses/--flows: 200 and 2,000 addresses, each with 0 and 64 tracked flows
// (loopback UDP entries that every rule set admits). The daemon follows the namespace's
// flows through conntrack events after its first pass, which reads the kernel's whole
// table (shared by all namespaces); that first pass is run before the timed rounds and
// shown on its own as first_pass_ms.
#include "AlwaysOnVPNHelper/ConntrackFlows.h"
#include "AlwaysOnVPNHelper/FirewallManager.h"
#include "AlwaysOnVPNHelper/FirewallPlan.h"
#include "AlwaysOnVPNHelper/HelperLog.h"
#include "AlwaysOnVPNHelper/NftLibrary.h"

#include "benchsupport/RoundStatistics.h"

#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <libnetfilter_conntrack/libnetfilter_conntrack.h>
#include <netinet/in.h>
#include <nftables/libnftables.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

using namespace alwayson;
using benchsupport::RoundStatistics;

namespace {

std::filesystem::path folder;

// Public-looking IPv4 addresses spread over the whole space, distinct, none adjacent.
std::vector<std::string> scattered(int count, std::uint32_t salt) {
    std::vector<std::string> ips;
    std::set<std::uint32_t> taken;
    std::uint64_t x = 0x9e3779b97f4a7c15ull ^ salt;
    while (static_cast<int>(ips.size()) < count) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        auto a = static_cast<std::uint32_t>(x >> 32);
        unsigned first = a >> 24;
        if (first == 0 || first == 10 || first == 127 || first == 172 || first == 192 || first >= 224) continue;
        if (taken.count(a) || taken.count(a - 1) || taken.count(a + 1)) continue;
        taken.insert(a);
        ips.push_back(std::to_string(first) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) +
                      "." + std::to_string(a & 255));
    }
    return ips;
}

// Puts `count` tracked loopback UDP flows in this namespace's conntrack table.
bool trackFlows(int count) {
    nfct_handle* handle = ::nfct_open(CONNTRACK, 0);
    if (!handle) return false;
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
        nf_conntrack* ct = ::nfct_new();
        if (!ct) {
            ok = false;
            break;
        }
        ::nfct_set_attr_u8(ct, ATTR_L3PROTO, AF_INET);
        ::nfct_set_attr_u32(ct, ATTR_IPV4_SRC, htonl(INADDR_LOOPBACK));
        ::nfct_set_attr_u32(ct, ATTR_IPV4_DST, htonl(INADDR_LOOPBACK));
        ::nfct_set_attr_u8(ct, ATTR_L4PROTO, IPPROTO_UDP);
        ::nfct_set_attr_u16(ct, ATTR_PORT_SRC, htons(static_cast<std::uint16_t>(40000 + i)));
        ::nfct_set_attr_u16(ct, ATTR_PORT_DST, htons(9));
        ::nfct_setobjopt(ct, NFCT_SOPT_SETUP_REPLY);
        ::nfct_set_attr_u32(ct, ATTR_TIMEOUT, 3600);
        ok = ::nfct_query(handle, NFCT_Q_CREATE, ct) == 0;
        ::nfct_destroy(ct);
    }
    ::nfct_close(handle);
    return ok;
}

void forgetFlows() {
    if (nfct_handle* handle = ::nfct_open(CONNTRACK, 0)) {
        std::uint32_t family = AF_INET;
        ::nfct_query(handle, NFCT_Q_FLUSH, &family);
        ::nfct_close(handle);
    }
}

void BM_AllowedAddressUpdate(benchmark::State& state) {
    std::filesystem::remove_all(folder);
    auto database = std::make_shared<HelperDatabase>(folder / "data");
    auto repository = std::make_shared<HelperSettingsRepository>(std::make_shared<HelperSettingsStorage>(database));
    FirewallManager::Paths paths;
    paths.rulesFile = folder / "velmora.pf.conf";
    paths.savedRuleset = folder / "data" / "velmora.pf.nft";
    paths.dataFolder = folder / "data";
    paths.monitorUnit = folder / "units" / "velmora.pf.monitor.service";
    paths.monitorUnitLink = folder / "units" / "multi-user.target.wants" / "velmora.pf.monitor.service";
    paths.nftProgram = "/usr/sbin/nft";
    paths.appProgram = "/bin/true";
    // As the daemon keeps it: one for the process's life.
    auto flows = std::make_shared<ConntrackFlows>();
    bool tableRead = false;
    FirewallManager firewall(repository, std::make_shared<NftLibrary>(), paths,
                             [flows, &tableRead](const ConntrackFlows::Admits& admits) {
                                 auto result = flows->endRefused(admits);
                                 tableRead = tableRead || result.readTable;
                                 return result;
                             });
    firewall.setInterfaceName("tun0");
    repository->update([](HelperSettings& s) { s.isKillSwitchEnabled = true; });
    if (!trackFlows(static_cast<int>(state.range(1)))) {
        state.SkipWithError("cannot add tracked flows");
        forgetFlows();
        return;
    }

    // The anchor: a context of its own, kept like the daemon's.
    nft_ctx* bare = ::nft_ctx_new(NFT_CTX_DEFAULT);
    ::nft_ctx_buffer_output(bare);
    ::nft_ctx_buffer_error(bare);

    const int count = static_cast<int>(state.range(0));
    std::uint32_t salt = 0;
    using Clock = std::chrono::steady_clock;
    auto daemonUpdate = [&] {
        auto ips = scattered(count, ++salt);
        auto start = Clock::now();
        bool ok = repository->update([&](HelperSettings& s) { s.allowedIps = ips; }) && firewall.enable();
        return std::make_pair(ok, std::chrono::duration<double>(Clock::now() - start).count());
    };
    auto bareUpdate = [&] {
        // The same transaction (other addresses of the same kind, so it is a change too).
        auto transaction = FirewallPlan::make(scattered(count, ++salt), "tun0")->nftTransaction();
        auto start = Clock::now();
        bool ok = ::nft_run_cmd_from_buffer(bare, transaction.c_str()) == 0;
        return std::make_pair(ok, std::chrono::duration<double>(Clock::now() - start).count());
    };

    // The daemon's first pass after it starts reads the whole table; the rounds are the
    // updates after it.
    auto first = daemonUpdate();
    state.counters["first_pass_ms"] = first.second * 1000;
    tableRead = false;

    std::vector<double> daemonTimes, bareTimes, ratios;
    int round = 0;
    for (auto _ : state) {
        std::pair<bool, double> ours, anchor;
        if (RoundStatistics::oursFirst(round++)) {
            ours = daemonUpdate();
            anchor = bareUpdate();
        } else {
            anchor = bareUpdate();
            ours = daemonUpdate();
        }
        if (!first.first || !ours.first || !anchor.first) {
            state.SkipWithError("the update failed");
            break;
        }
        daemonTimes.push_back(ours.second * 1000);
        bareTimes.push_back(anchor.second * 1000);
        ratios.push_back(ours.second / anchor.second);
        state.SetIterationTime(ours.second);
    }
    state.counters["ratio_median"] = RoundStatistics::quantile(ratios, 0.5);
    // The spread: the middle half of the rounds' ratios lies between these.
    state.counters["ratio_q1"] = RoundStatistics::quantile(ratios, 0.25);
    state.counters["ratio_q3"] = RoundStatistics::quantile(ratios, 0.75);
    state.counters["daemon_median_ms"] = RoundStatistics::quantile(daemonTimes, 0.5);
    state.counters["bare_median_ms"] = RoundStatistics::quantile(bareTimes, 0.5);
    // 1 when any timed round read the kernel's whole table instead of the followed flows.
    state.counters["table_read"] = tableRead ? 1 : 0;
    firewall.disable();
    ::nft_ctx_free(bare);
    forgetFlows();
}

void BM_SettingsWriteOnly(benchmark::State& state) {
    auto database = std::make_shared<HelperDatabase>(folder / "data2");
    HelperSettingsRepository repository(std::make_shared<HelperSettingsStorage>(database));
    auto ips = scattered(static_cast<int>(state.range(0)), 1);
    for (auto _ : state) repository.update([&](HelperSettings& s) { s.allowedIps = ips; });
}
BENCHMARK(BM_SettingsWriteOnly)->Arg(2000)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

// Takes --name N or --name=N out of the arguments; false when it is there but not a number.
bool takeCount(int& argc, char** argv, const char* name, std::vector<long>& values) {
    const std::string flag = std::string("--") + name;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        int used = 1;
        if (arg == flag && i + 1 < argc) {
            value = argv[i + 1];
            used = 2;
        } else if (arg.rfind(flag + "=", 0) == 0) {
            value = arg.substr(flag.size() + 1);
        } else {
            continue;
        }
        char* end = nullptr;
        long n = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || n < 0) return false;
        values = {n};
        for (int j = i; j + used < argc; ++j) argv[j] = argv[j + used];
        argc -= used;
        return true;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "needs root\n");
        return 1;
    }
    std::vector<long> addresses = {200, 2000}, tracked = {0, 64}, rounds = {60};
    if (!takeCount(argc, argv, "addresses", addresses) || !takeCount(argc, argv, "flows", tracked) ||
        !takeCount(argc, argv, "rounds", rounds) || rounds[0] < 1 || addresses[0] < 1) {
        std::fprintf(stderr, "usage: %s [--addresses N] [--flows N] [--rounds N] [benchmark flags]\n", argv[0]);
        return 2;
    }
    for (long a : addresses)
        for (long t : tracked)
            benchmark::RegisterBenchmark("BM_AllowedAddressUpdate", BM_AllowedAddressUpdate)
                ->ArgNames({"addresses", "tracked"})
                ->Args({a, t})
                ->Unit(benchmark::kMillisecond)
                ->Iterations(rounds[0])
                ->UseManualTime();
    HelperLog::setSink([](const std::string&) {});
    const std::string ns = "aonbench" + std::to_string(::getpid());
    if (std::system(("ip netns add " + ns).c_str()) != 0) return 1;
    int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    int rc = 1;
    char tmpl[] = "/tmp/aonbench-XXXXXX";
    if (fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0 && ::mkdtemp(tmpl)) {
        folder = std::filesystem::path(tmpl) / "run";
        benchmark::Initialize(&argc, argv);
        std::printf("load before: %s\n", RoundStatistics::loadAverage().c_str());
        benchmark::RunSpecifiedBenchmarks();
        std::printf("load after: %s\n", RoundStatistics::loadAverage().c_str());
        benchmark::Shutdown();
        std::filesystem::remove_all(tmpl);
        rc = 0;
    }
    if (fd >= 0) ::close(fd);
    std::system(("ip netns del " + ns).c_str());
    return rc;
}
