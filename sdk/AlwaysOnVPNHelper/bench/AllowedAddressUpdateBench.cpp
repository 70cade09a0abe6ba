// An allowed-address update as the daemon carries it out (one settings write, the files
// that change, one nftables transaction through the daemon's kept libnftables context
// replacing the table, the generation read, the conntrack pass), paired in the same loop
// with its anchor: the same transaction through a bare libnftables context. Addresses are
// scattered (no two neighbours, so no set interval merges them) and new on every round.
// 200 and 2,000 addresses. Inside a network namespace this program makes and removes.
// Needs root.
#include "AlwaysOnVPNHelper/ConntrackFlows.h"
#include "AlwaysOnVPNHelper/FirewallManager.h"
#include "AlwaysOnVPNHelper/FirewallPlan.h"
#include "AlwaysOnVPNHelper/HelperLog.h"
#include "AlwaysOnVPNHelper/NftLibrary.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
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

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_AllowedAddressUpdate(benchmark::State& state) {
    std::filesystem::remove_all(folder);
    auto database = std::make_shared<HelperDatabase>(folder / "data");
    auto repository = std::make_shared<HelperSettingsRepository>(std::make_shared<HelperSettingsStorage>(database));
    FirewallManager::Paths paths;
    paths.rulesFile = folder / "velmora.pf.conf";
    paths.savedRuleset = folder / "data" / "velmora.pf.nft";
    paths.monitorUnit = folder / "units" / "velmora.pf.monitor.service";
    paths.monitorUnitLink = folder / "units" / "multi-user.target.wants" / "velmora.pf.monitor.service";
    paths.nftProgram = "/usr/sbin/nft";
    paths.appProgram = "/bin/true";
    FirewallManager firewall(repository, std::make_shared<NftLibrary>(), paths, &ConntrackFlows::endRefused);
    firewall.setInterfaceName("tun0");
    repository->update([](HelperSettings& s) { s.isKillSwitchEnabled = true; });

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
    firewall.disable();
    ::nft_ctx_free(bare);
}
BENCHMARK(BM_AllowedAddressUpdate)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseManualTime();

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
