// Connect request -> connected through IKEv2Tunnel, beside a bare `swanctl --initiate`
// against the same gateway in the same network namespaces, in the same run. Needs root
// and strongSwan. Usage: ikev2_connect_bench [runs]
#include "platform/IKEv2Tunnel.h"
#include "platform/ViciClient.h"

#include "testsupport/Command.h"
#include "testsupport/IKEv2Responder.h"
#include "testsupport/NetnsPair.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <vector>

using namespace platform;
using namespace std::chrono;
using testsupport::IKEv2Responder;

namespace {
// Sorts its own copy, so the caller's order stays. An even count gives the upper middle value: for
// 1, 2, 3, 4 it is 3. The list must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
// Needs at least one sample, since the minimum and maximum are dereferenced.
void report(const char* name, const std::vector<double>& ms) {
    std::printf("%-28s min %6.1f  median %6.1f  max %6.1f ms  (%zu runs)\n", name, *std::min_element(ms.begin(), ms.end()),
                median(ms), *std::max_element(ms.begin(), ms.end()), ms.size());
}
} // namespace

int main(int argc, char** argv) {
    if (!IKEv2Responder::available()) {
        std::fprintf(stderr, "needs root and strongSwan\n");
        return 2;
    }
    // atoi gives 0 for text that is not a number, and max raises that to 1, so both sample lists
    // have a value by the time they are reported.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
    char pattern[] = "/tmp/velmora-ikev2-bench-XXXXXX";
    std::filesystem::path folder = ::mkdtemp(pattern);
    std::vector<double> ours, bare;
    {
        // Declared first in this block and so destroyed last, after the responder and both clients
        // that run in its namespaces.
        testsupport::NetnsPair net("ikb", "198.18.14");
        IKEv2Responder responder(net, folder / "srv");
        IKEv2Tunnel::Configuration c;
        c.serverAddress = net.serverAddress();
        c.remoteIdentifier = IKEv2Responder::identity;
        c.username = IKEv2Responder::username;
        c.password = IKEv2Responder::password;
        c.trustedRootPem = responder.rootPem();
        c.remoteTrafficSelectors = {"10.6.0.0/24"};

        {
            // This inner block destroys the tunnel before the second charon is started, so the two
            // measurements do not overlap.
            IKEv2Tunnel tunnel(CharonProcess::Options{folder / "cli", "/usr/lib/ipsec/charon", net.client(), std::nullopt, 5000ms});
            std::mutex m;
            std::condition_variable cv;
            IKEv2Tunnel::Status last = IKEv2Tunnel::Status::disconnected;
            tunnel.setObserver([&](const IKEv2Tunnel::Update& u) {
                // The status changes under the mutex the waiting loop uses, so a change cannot
                // slip in between its check and its sleep.
                std::lock_guard lock(m);
                last = u.status;
                cv.notify_all();
            });
            for (int i = 0; i <= runs; ++i) {  // run 0 warms up: it starts the session's charon
                auto t0 = steady_clock::now();
                tunnel.start(c);
                std::unique_lock lock(m);
                // The predicate is checked before sleeping, so a connection that came up before
                // the wait began is not missed.
                if (!cv.wait_for(lock, 30s, [&] { return last == IKEv2Tunnel::Status::connected; })) {
                    std::fprintf(stderr, "tunnel did not come up\n");
                    return 1;
                }
                // Taken after the wait returns, so the time includes the observer call and waking
                // this thread.
                auto ms = duration<double, std::milli>(steady_clock::now() - t0).count();
                // The observer takes the same mutex; holding it during stop would block any status
                // reported meanwhile.
                lock.unlock();
                if (i > 0) ours.push_back(ms);
                tunnel.stop();
            }
        }
        {
            // Started once, ahead of the loop, so charon's own start is left out of these times as
            // run 0 leaves it out of the tunnel's.
            CharonProcess charon(CharonProcess::Options{folder / "bare", "/usr/lib/ipsec/charon", net.client(), std::nullopt, 5000ms});
            charon.start();
            ViciClient vici(charon.controlSocket().string());
            vici.connect(10s);
            // The root certificate, the password and the connection are loaded before any timing,
            // so each timed run covers only the initiate command.
            vici.request("load-cert", {{"type", "X509"}, {"flag", "CA"}, {"data", c.trustedRootPem}}, 10s);
            vici.request("load-shared", {{"id", "eap"}, {"type", "EAP"}, {"data", c.password}, {"owners", ViciMessage::Tree::array({c.username})}}, 10s);
            // Built by IKEv2Tunnel from the same configuration, which keeps the two measurements
            // comparable.
            vici.request("load-conn", IKEv2Tunnel::connectionFor(c, "bare"), 10s);
            const std::string uri = "unix://" + charon.controlSocket().string();
            for (int i = 0; i < runs; ++i) {
                // This span includes launching the swanctl process and waiting for it to exit,
                // besides the connection itself.
                auto t0 = steady_clock::now();
                auto r = testsupport::Command::run({"swanctl", "--initiate", "--child", "bare", "--ike", "bare", "--uri", uri,
                                                    "--timeout", "20"});
                auto ms = duration<double, std::milli>(steady_clock::now() - t0).count();
                if (r.exitCode != 0) {
                    std::fprintf(stderr, "swanctl failed: %s\n", r.output.c_str());
                    return 1;
                }
                bare.push_back(ms);
                // Ends the connection outside the timed span, so that the next run has to set up a
                // new one.
                vici.request("terminate", {{"ike", "bare"}, {"timeout", "5000"}}, 10s);
            }
        }
    }
    // The block above has closed by now, so the objects that were given folders in here are
    // already destroyed.
    std::filesystem::remove_all(folder);
    report("IKEv2Tunnel start->connected", ours);
    report("bare swanctl --initiate", bare);
    // Above 1 the tunnel is slower: medians of 60 ms and 50 ms print 1.20.
    std::printf("ratio of medians: %.2f\n", median(ours) / median(bare));
    return 0;
}
