// Connect request -> connected through IKEv2Tunnel, beside the bare anchor: the same
// charon set-up (root, connection and secret loaded ahead) and one in-process vici
// "initiate" that returns when the tunnel is up. Each round pairs the two arms, which
// alternate which goes first (ours in even rounds), each after the same quiet. Printed: each
// arm's median, q1-q3 and extremes, the median and q1-q3 of the per-round ratios ours/bare,
// and the load before and after. Each arm has its own pair of network namespaces and its
// own responder, set up alike (two client charons cannot share one namespace's IKE ports),
// so both stay warm and neither waits on the other's teardown.
// Needs root and strongSwan. Usage: ikev2_connect_bench [rounds]
#include "platform/tunnels/IKEv2Tunnel.h"
#include "platform/tunnels/ViciClient.h"

#include "benchsupport/RoundStatistics.h"

#include "testsupport/IKEv2Responder.h"
#include "testsupport/NetnsPair.h"

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <vector>

using namespace platform;
using namespace std::chrono;
using testsupport::IKEv2Responder;
using benchsupport::RoundStatistics;

namespace {

void report(const char* name, const std::vector<double>& values) {
    const auto s = RoundStatistics::spread(values);
    std::printf("%-34s median %8.3f  q1-q3 %8.3f-%.3f  min %8.3f  max %8.3f ms (%zu rounds)\n", name, s.median, s.q1,
                s.q3, s.min, s.max, s.count);
}

IKEv2Tunnel::Configuration configurationFor(const testsupport::NetnsPair& net, const IKEv2Responder& responder) {
    IKEv2Tunnel::Configuration c;
    c.serverAddress = net.serverAddress();
    c.remoteIdentifier = IKEv2Responder::identity;
    c.username = IKEv2Responder::username;
    c.password = IKEv2Responder::password;
    c.trustedRoot = responder.rootPem();
    c.remoteTrafficSelectors = {"10.6.0.0/24"};
    return c;
}

// Removes the run's folder however the run ends.
struct FolderGuard {
    std::filesystem::path path;
    ~FolderGuard() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

} // namespace

int main(int argc, char** argv) {
    if (!IKEv2Responder::available()) {
        std::fprintf(stderr, "needs root and strongSwan\n");
        return 2;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    char pattern[] = "/tmp/velmora-ikev2-bench-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) {
        std::perror("mkdtemp");
        return 1;
    }
    FolderGuard folder{made};
    std::vector<double> ours, bare;
    std::printf("load before: %s\n", RoundStatistics::loadAverage().c_str());
    try {
        testsupport::NetnsPair ourNet("ikb", "198.18.14");
        testsupport::NetnsPair bareNet("ikc", "198.18.15");
        IKEv2Responder ourResponder(ourNet, folder.path / "srv-ours");
        IKEv2Responder bareResponder(bareNet, folder.path / "srv-bare");
        const auto ourConfiguration = configurationFor(ourNet, ourResponder);
        const auto bareConfiguration = configurationFor(bareNet, bareResponder);

        IKEv2Tunnel tunnel(CharonProcess::Options{folder.path / "cli", "/usr/lib/ipsec/charon", ourNet.client(), std::nullopt, 5000ms});
        std::mutex m;
        std::condition_variable cv;
        IKEv2Tunnel::Status last = IKEv2Tunnel::Status::disconnected;
        tunnel.setObserver([&](const IKEv2Tunnel::Update& u) {
            std::lock_guard lock(m);
            last = u.status;
            cv.notify_all();
        });
        auto ourRound = [&]() -> double {
            const auto t0 = steady_clock::now();
            tunnel.start(ourConfiguration);
            std::unique_lock lock(m);
            if (!cv.wait_for(lock, 30s, [&] { return last == IKEv2Tunnel::Status::connected; })) {
                throw std::runtime_error("the tunnel did not come up");
            }
            const double ms = duration<double, std::milli>(steady_clock::now() - t0).count();
            lock.unlock();
            tunnel.stop();
            return ms;
        };

        CharonProcess charon(CharonProcess::Options{folder.path / "bare", "/usr/lib/ipsec/charon", bareNet.client(), std::nullopt, 5000ms});
        charon.start();
        ViciClient vici(charon.controlSocket().string());
        vici.connect(10s);
        const auto& b = bareConfiguration;
        vici.request("load-cert", {{"type", "X509"}, {"flag", "CA"}, {"data", b.trustedRoot}}, 10s);
        vici.request("load-shared", {{"id", "eap"}, {"type", "EAP"}, {"data", b.password}, {"owners", ViciMessage::Tree::array({b.username})}}, 10s);
        vici.request("load-conn", IKEv2Tunnel::connectionFor(b, "bare"), 10s);
        auto bareRound = [&]() -> double {
            const auto t0 = steady_clock::now();
            auto r = vici.request("initiate", {{"child", "bare"}, {"ike", "bare"}, {"timeout", "20000"}}, 30s);
            const double ms = duration<double, std::milli>(steady_clock::now() - t0).count();
            if (r.value("success", "") != "yes") throw std::runtime_error("initiate failed: " + r.dump());
            vici.request("terminate", {{"ike", "bare"}, {"timeout", "5000"}}, 10s);
            return ms;
        };
        // The same quiet before each arm, so neither starts right on the other's teardown.
        auto quiet = [] { std::this_thread::sleep_for(200ms); };

        // Round 0 warms both up (the tunnel's session charon starts on its first connect).
        for (int i = 0; i <= rounds; ++i) {
            // Which arm goes first swaps every round, so neither always follows the other.
            double o, r;
            if (RoundStatistics::oursFirst(i)) {
                quiet();
                o = ourRound();
                quiet();
                r = bareRound();
            } else {
                quiet();
                r = bareRound();
                quiet();
                o = ourRound();
            }
            if (i == 0) continue;
            ours.push_back(o);
            bare.push_back(r);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("load after: %s\n", RoundStatistics::loadAverage().c_str());
    report("IKEv2Tunnel start->connected", ours);
    report("bare in-process vici initiate", bare);
    std::printf("%-34s %s\n", "ours / bare, paired per round",
                RoundStatistics::ratioText(RoundStatistics::spread(RoundStatistics::pairedRatios(ours, bare))).c_str());
    return 0;
}
