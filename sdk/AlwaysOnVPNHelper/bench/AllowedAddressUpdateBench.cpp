// An allowed-address update as the daemon carries it out (one settings write, the files
// that change, one nftables transaction through the daemon's kept libnftables context
// replacing the table, the generation read, the conntrack pass), paired in the same loop
// with its anchor: the same transaction through a bare libnftables context. Addresses are
// scattered (no two neighbours, so no set interval merges them) and new on every round.
// 200 and 2,000 addresses. Inside a network namespace this program makes and removes.
// Needs root.
//
// The namespace tracks no flow unless the second argument asks for some (loopback UDP
// entries that every rule set admits): with none, the conntrack pass has nothing to read;
// with some, it reads the kernel's table, as on a machine in use.
#include "AlwaysOnVPNHelper/ConntrackFlows.h"
#include "AlwaysOnVPNHelper/FirewallManager.h"
#include "AlwaysOnVPNHelper/FirewallPlan.h"
#include "AlwaysOnVPNHelper/HelperLog.h"
#include "AlwaysOnVPNHelper/NftLibrary.h"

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
#include <cstdlib>
#include <set>
#include <string>

using namespace alwayson;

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

// The value below which `share` of the rounds fall (0.5: the median).
double quantile(std::vector<double> v, double share) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(share * static_cast<double>(v.size())))];
}
double median(const std::vector<double>& v) { return quantile(v, 0.5); }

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
    FirewallManager firewall(repository, std::make_shared<NftLibrary>(), paths, &ConntrackFlows::endRefused);
    firewall.setInterfaceName("tun0");
    repository->update([](HelperSettings& s) { s.isKillSwitchEnabled = true; });
    if (!trackFlows(static_cast<int>(state.range(1)))) {
        state.SkipWithError("cannot add tracked flows");
        return;
    }

    // The anchor: a context of its own, kept like the daemon's.
    nft_ctx* bare = ::nft_ctx_new(NFT_CTX_DEFAULT);
    ::nft_ctx_buffer_output(bare);
    ::nft_ctx_buffer_error(bare);

    const int count = static_cast<int>(state.range(0));
    std::uint32_t salt = 0;
    std::vector<double> daemonTimes, bareTimes;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        auto ips = scattered(count, ++salt);
        auto start = Clock::now();
        bool ok = repository->update([&](HelperSettings& s) { s.allowedIps = ips; }) && firewall.enable();
        auto daemonTime = std::chrono::duration<double>(Clock::now() - start).count();

        // The same transaction (other addresses of the same kind, so it is a change too).
        auto transaction = FirewallPlan::make(scattered(count, ++salt), "tun0")->nftTransaction();
        start = Clock::now();
        ok = ok && ::nft_run_cmd_from_buffer(bare, transaction.c_str()) == 0;
        auto bareTime = std::chrono::duration<double>(Clock::now() - start).count();
        if (!ok) {
            state.SkipWithError("the update failed");
            break;
        }
        daemonTimes.push_back(daemonTime * 1000);
        bareTimes.push_back(bareTime * 1000);
        state.SetIterationTime(daemonTime);
    }
    state.counters["daemon_median_ms"] = median(daemonTimes);
    state.counters["bare_median_ms"] = median(bareTimes);
    state.counters["ratio"] = median(bareTimes) > 0 ? median(daemonTimes) / median(bareTimes) : 0;
    // The spread: the middle half of the rounds lies between these.
    state.counters["daemon_p25_ms"] = quantile(daemonTimes, 0.25);
    state.counters["daemon_p75_ms"] = quantile(daemonTimes, 0.75);
    state.counters["bare_p25_ms"] = quantile(bareTimes, 0.25);
    state.counters["bare_p75_ms"] = quantile(bareTimes, 0.75);
    firewall.disable();
    ::nft_ctx_free(bare);
    forgetFlows();
}
BENCHMARK(BM_AllowedAddressUpdate)
    ->ArgNames({"addresses", "tracked"})
    ->Args({200, 0})
    ->Args({2000, 0})
    ->Args({200, 64})
    ->Args({2000, 64})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0)
    ->UseManualTime();

void BM_SettingsWriteOnly(benchmark::State& state) {
    auto database = std::make_shared<HelperDatabase>(folder / "data2");
    HelperSettingsRepository repository(std::make_shared<HelperSettingsStorage>(database));
    auto ips = scattered(static_cast<int>(state.range(0)), 1);
    for (auto _ : state) repository.update([&](HelperSettings& s) { s.allowedIps = ips; });
}
BENCHMARK(BM_SettingsWriteOnly)->Arg(2000)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "needs root\n");
        return 1;
    }
    HelperLog::setSink([](const std::string&) {});
    const std::string ns = "aonbench" + std::to_string(::getpid());
    if (std::system(("ip netns add " + ns).c_str()) != 0) return 1;
    int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    int rc = 1;
    char tmpl[] = "/tmp/aonbench-XXXXXX";
    if (fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0 && ::mkdtemp(tmpl)) {
        folder = std::filesystem::path(tmpl) / "run";
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        std::filesystem::remove_all(tmpl);
        rc = 0;
    }
    if (fd >= 0) ::close(fd);
    std::system(("ip netns del " + ns).c_str());
    return rc;
}
