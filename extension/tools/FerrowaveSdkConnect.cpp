// ferrowave-sdk-connect: connects a Ferrowave tunnel through the SDK, as the application
// does, and prints how long each connect request took to reach "connected". The provider
// program is found the usual way (VELMORA_EXTENSIONS_DIR); the benchmark script runs it
// against a gateway in a test namespace.
//
// Standard input: one line, {"serverIp", "serverPort", "localIp", "tunnelCidrs": [...],
// "serverPublicKey", "clientPrivateKey"} (the key never in the arguments).
// Arguments: how many connect/disconnect rounds (default 1); --tunnel-service: through the
// tunnel service (VELMORA_TUNNEL_SERVICE_SOCKET), as the program runs, instead of starting the
// provider itself; --wait: once the profile is saved, print "ready" and take one line on
// standard input before each connect (so a benchmark chooses when it starts).
// Standard output: "connected <ms>" per round; exit status 1 when a round fails.
#include <FerrowaveNetworkSDK/FerrowaveManager.h>
#include <FerrowaveNetworkSDK/FerrowaveNetworkSDKConfiguration.h>
#include <FerrowaveNetworkSDK/FerrowaveNetworkSDKLogger.h>

#include "platform/concurrency/DispatchQueue.h"
#include "platform/tunnels/NEVPNPreferences.h"
#include "platform/concurrency/RunLoop.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

namespace {

using Case = ferrowave::FerrowaveManagerStatus::Case;

// What other threads change is looked at by the main run loop, which sleeps until its queue has
// work: an empty block wakes it at once (the tunnel service's answers come on its link's thread).
void wakeMain() {
    platform::DispatchQueue::main()->async([] {});
}

class Watcher final : public ferrowave::FerrowaveManagerStatusObserver, public ferrowave::FerrowaveManagerDelegate {
public:
    void ferrowaveManagerStatusDidChange(const ferrowave::FerrowaveManagerStatus& status) override {
        if (std::getenv("VELMORA_SDK_LOG")) std::fprintf(stderr, "status %s\n", name(status.kind));
        {
            std::lock_guard lock(mutex_);
            last_ = status.kind;
        }
        wakeMain();
    }
    static const char* name(Case kind) {
        switch (kind) {
        case Case::disconnected: return "disconnected";
        case Case::connecting: return "connecting";
        case Case::connected: return "connected";
        case Case::reasserting: return "reasserting";
        case Case::disconnecting: return "disconnecting";
        case Case::error: return "error";
        case Case::invalid: return "invalid";
        }
        return "invalid";
    }
    void didFailToConnectToVPN() override {
        {
            std::lock_guard lock(mutex_);
            failed_ = true;
        }
        wakeMain();
    }
    Case last() {
        std::lock_guard lock(mutex_);
        return last_;
    }
    bool failed() {
        std::lock_guard lock(mutex_);
        return failed_;
    }

private:
    std::mutex mutex_;
    Case last_ = Case::invalid;
    bool failed_ = false;
};

// The SDK's lines on standard error when VELMORA_SDK_LOG is set.
class StderrLogger final : public ferrowave::FerrowaveNetworkSDKLogger {
public:
    void info(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    void debug(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    void error(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
};

} // namespace

int main(int argc, char** argv) {
    using namespace std::chrono_literals;
    int rounds = 1;
    bool wait = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--tunnel-service") {
            platform::NEVPNPreferences::useTunnelService();
        } else if (argument == "--wait") {
            wait = true;
        } else {
            rounds = std::max(1, std::atoi(argv[i]));
        }
    }
    std::string line;
    std::getline(std::cin, line);
    const auto values = nlohmann::json::parse(line, nullptr, false);
    if (values.is_discarded() || !values.is_object()) {
        std::cerr << "usage: ferrowave-sdk-connect [rounds] [--tunnel-service] [--wait] < connection values (one JSON line)\n";
        return 1;
    }
    const ferrowave::FerrowaveConnectionConfig config(
        std::string("Benchmark"), values.value("serverIp", ""), values.value("serverPort", 51820),
        values.value("localIp", std::string("10.6.12.2")), std::string("32"), std::vector<std::string>{},
        values.value("tunnelCidrs", std::vector<std::string>{}), "member", values.value("serverPublicKey", ""),
        values.value("clientPrivateKey", ""), std::string("bench"), std::nullopt, std::nullopt);

    if (std::getenv("VELMORA_SDK_LOG")) {
        ferrowave::FerrowaveNetworkSDKConfiguration::set(std::make_shared<StderrLogger>());
    }
    ferrowave::FerrowaveNetworkSDKConfiguration::set(
        std::optional<std::string>("com.velmora.macos.sideload.ferrowaveTunnelProvider"));
    auto manager = ferrowave::FerrowaveManager::shared();
    auto watcher = std::make_shared<Watcher>();
    manager->setDelegate(watcher);
    manager->registerStatusObserver(watcher);
    // The application saves the profile before it first connects; not part of the timing.
    // Saving is announced by its completion alone: the status stays as it was (no tunnel has
    // run yet, so there is no "disconnected" to wait for).
    std::atomic<bool> created{false};
    std::atomic<bool> refused{false};
    manager->createProfile(config, [&] {
        created = true;
        wakeMain();
    }, [&](std::exception_ptr error) {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "saving the profile failed: %s\n", e.what());
        } catch (...) {
        }
        refused = true;
        wakeMain();
    });
    if (!platform::RunLoop::runUntil([&] { return created.load() || refused.load(); }, 30s) || !created) {
        std::cerr << "the profile could not be saved\n";
        return 1;
    }
    for (int round = 0; round < rounds; ++round) {
        if (wait) {
            std::printf("ready\n");
            std::fflush(stdout);
            if (!std::getline(std::cin, line)) return 0;
        }
        const auto start = std::chrono::steady_clock::now();
        manager->connect(config, std::nullopt);
        const bool connected = platform::RunLoop::runUntil(
            [&] { return watcher->last() == Case::connected || watcher->failed(); }, 30s);
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
        if (!connected || watcher->last() != Case::connected) {
            std::cerr << "round " << round + 1 << ": no connected status\n";
            manager->disconnect(false);
            return 1;
        }
        std::printf("connected %.2f\n", elapsed.count());
        std::fflush(stdout);
        manager->disconnect(false);
        if (!platform::RunLoop::runUntil([&] { return watcher->last() == Case::disconnected; }, 30s)) {
            std::cerr << "round " << round + 1 << ": no disconnected status\n";
            return 1;
        }
    }
    manager->unregisterStatusObserver(watcher);
    return 0;
}
