// An allowed-address update as the helper carries it out (one settings write, the rules
// file, one nftables transaction replacing the table), with 2,000 addresses, inside a
// network namespace this program makes and removes. Needs root and nftables.
#include "AlwaysOnVPNHelper/FirewallManager.h"
#include "AlwaysOnVPNHelper/FirewallPlan.h"
#include "AlwaysOnVPNHelper/HelperLog.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

using namespace alwayson;

namespace {

std::filesystem::path folder;

std::vector<std::string> addresses(int count, int salt) {
    std::vector<std::string> ips;
    for (int i = 0; i < count; ++i)
        ips.push_back("198." + std::to_string(18 + (i / 65536) % 2) + "." + std::to_string((i / 256) % 256) + "." +
                      std::to_string((i + salt) % 256));
    return ips;
}

void BM_AllowedAddressUpdate(benchmark::State& state) {
    auto database = std::make_shared<HelperDatabase>(folder / "data");
    auto repository = std::make_shared<HelperSettingsRepository>(std::make_shared<HelperSettingsStorage>(database));
    FirewallManager::Paths paths;
    paths.rulesFile = folder / "velmora.pf.conf";
    paths.savedRuleset = folder / "data" / "velmora.pf.nft";
    paths.monitorUnit = folder / "units" / "velmora.pf.monitor.service";
    paths.monitorUnitLink = folder / "units" / "multi-user.target.wants" / "velmora.pf.monitor.service";
    paths.nftProgram = "/usr/sbin/nft";
    paths.appProgram = "/bin/true";
    FirewallManager firewall(repository, std::make_shared<NftCommand>("/usr/sbin/nft"), paths);
    firewall.setInterfaceName("tun0");
    repository->update([](HelperSettings& s) { s.isKillSwitchEnabled = true; });
    const int count = static_cast<int>(state.range(0));
    int salt = 0;
    for (auto _ : state) {
        auto ips = addresses(count, ++salt);
        if (!repository->update([&](HelperSettings& s) { s.allowedIps = ips; }) || !firewall.enable()) {
            state.SkipWithError("the update failed");
            break;
        }
    }
    firewall.disable();
}
BENCHMARK(BM_AllowedAddressUpdate)->Arg(2000)->Arg(200)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The parts of the update on their own: the nft program with the transaction, and the
// settings write.
void BM_NftTransactionOnly(benchmark::State& state) {
    auto plan = FirewallPlan::make(addresses(static_cast<int>(state.range(0)), 1), "tun0");
    NftCommand nft("/usr/sbin/nft");
    auto transaction = plan->nftTransaction();
    for (auto _ : state) {
        if (!nft.run(transaction).success) {
            state.SkipWithError("nft failed");
            break;
        }
    }
    nft.run(FirewallPlan::removalTransaction());
}
BENCHMARK(BM_NftTransactionOnly)->Arg(2000)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_SettingsWriteOnly(benchmark::State& state) {
    auto database = std::make_shared<HelperDatabase>(folder / "data2");
    HelperSettingsRepository repository(std::make_shared<HelperSettingsStorage>(database));
    auto ips = addresses(static_cast<int>(state.range(0)), 1);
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
        folder = tmpl;
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        std::filesystem::remove_all(folder);
        rc = 0;
    }
    if (fd >= 0) ::close(fd);
    std::system(("ip netns del " + ns).c_str());
    return rc;
}
