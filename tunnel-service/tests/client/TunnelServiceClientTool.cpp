// The member's side of the tunnel service as a separate program, for tests that run it as
// another user:
//   tunnel_service_client SOCKET raw METHOD JSON     one request; prints the reply or "no-reply"
//                                                    (JSON may be @FILE: the parameters in a file)
//   tunnel_service_client SOCKET connect IDENTIFIER  starts the saved profile through the
//                                                    preferences store, prints "status N" per
//                                                    change, exits 0 once connected (1 if it
//                                                    ended or 20 s passed)
//   tunnel_service_client SOCKET hold @FILE...       on one link, sends startTunnel with each
//                                                    file's parameters in turn, prints "reply
//                                                    JSON" for each and "event JSON" for each
//                                                    tunnelStatus, then keeps the link until it
//                                                    is ended (signal) or 120 s passed; a file
//                                                    may name another "method" (stopTunnel,
//                                                    saveProfiles), or
//                                                    hold {"await": STATUS}: the next one goes
//                                                    once a tunnelStatus with it came (40 s); a
//                                                    file with "async": true is sent without
//                                                    waiting for its reply, printed as
//                                                    "async-reply METHOD JSON" when it comes
//   tunnel_service_client SOCKET keep IDENTIFIER     as connect, then keeps the tunnel up ("up"
//                                                    once connected) until SIGTERM, stops it
//                                                    and prints "down" once it is down
//   tunnel_service_client SOCKET repeat N METHOD JSON  N requests on one link, a reply a line
// Each time limit above is three times as long in the ThreadSanitizer build, as the tests' are.
#include "platform/tunnels/NETunnelServiceClient.h"
#include "platform/tunnels/NEVPNConnection.h"
#include "platform/tunnels/NEVPNPreferences.h"
#include "platform/concurrency/NotificationCenter.h"
#include "testsupport/SanitizerPace.h"

#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    auto client = platform::NETunnelServiceClient::make(argv[1]);
    const std::string command = argv[2];
    const bool repeat = command == "repeat" && argc == 6;
    if ((command == "raw" && argc == 5) || repeat) {
        const int times = repeat ? std::atoi(argv[3]) : 1;
        if (times < 1 || times > 1000) return 2;
        const char* method = argv[repeat ? 4 : 3];
        nlohmann::json params;
        std::string text = argv[repeat ? 5 : 4];
        if (!text.empty() && text.front() == '@') {
            std::ifstream in(text.substr(1), std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        try {
            params = nlohmann::json::parse(text);
        } catch (const std::exception&) {
            return 2;
        }
        for (int i = 0; i < times; ++i) {
            auto reply = client->request(method, params);
            std::printf("%s\n", reply ? reply->dump().c_str() : "no-reply");
            std::fflush(stdout);
        }
        return 0;
    }
    if (command == "hold" && argc >= 4) {
        std::mutex mutex;
        std::condition_variable heard;
        std::vector<int> statuses;
        std::vector<std::uint64_t> tokens;
        for (int i = 3; i < argc; ++i) {
            std::string name = argv[i];
            if (name.empty() || name.front() != '@') return 2;
            std::ifstream in(name.substr(1), std::ios::binary);
            nlohmann::json params = nlohmann::json::parse(in, nullptr, false);
            if (params.is_discarded()) return 2;
            if (params.contains("await") && params["await"].is_number_integer()) {
                const int status = params["await"].get<int>();
                std::unique_lock lock(mutex);
                heard.wait_for(lock, testsupport::SanitizerPace::scaled(std::chrono::seconds(40)), [&] {
                    return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
                });
                statuses.clear();
                continue;
            }
            std::string method = "startTunnel";
            if (params.contains("method") && params["method"].is_string()) {
                method = params["method"].get<std::string>();
                params.erase("method");
            }
            const bool async = params.contains("async") && params["async"].is_boolean() && params["async"].get<bool>();
            params.erase("async");
            if (async) {
                client->requestAsync(method, params, [&mutex, method](std::optional<nlohmann::json> reply) {
                    std::lock_guard lock(mutex);
                    std::printf("async-reply %s %s\n", method.c_str(), reply ? reply->dump().c_str() : "null");
                    std::fflush(stdout);
                });
                continue;
            }
            if (method == "startTunnel") {
                if (!params.contains("identifier") || !params["identifier"].is_string()) return 2;
                tokens.push_back(client->observe(params["identifier"].get<std::string>(),
                                                 [&mutex, &heard, &statuses](const nlohmann::json& event) {
                                                     std::lock_guard lock(mutex);
                                                     std::printf("event %s\n", event.dump().c_str());
                                                     std::fflush(stdout);
                                                     statuses.push_back(event.value("status", -1));
                                                     heard.notify_all();
                                                 }));
            }
            auto reply = client->request(method, params);
            std::lock_guard lock(mutex);
            std::printf("reply %s\n", reply ? reply->dump().c_str() : "null");
            std::fflush(stdout);
        }
        std::this_thread::sleep_for(testsupport::SanitizerPace::scaled(std::chrono::seconds(120)));
        for (auto token : tokens) client->unobserve(token);
        return 0;
    }
    const bool hold = command == "keep" && argc == 4;
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    if (hold) ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // before any thread starts
    if ((command == "connect" && argc == 4) || hold) {
        auto preferences = platform::NEVPNPreferences::makeForService(client);
        auto connection = preferences->connection(argv[3]);
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<platform::NEVPNStatus> last;
        auto token = platform::NotificationCenter::defaultCenter().addObserver(
            platform::NEVPNStatusDidChangeNotification, [&](const platform::Notification&) {
                std::lock_guard lock(mutex);
                last = connection->status();
                std::printf("status %d\n", static_cast<int>(*last));
                std::fflush(stdout);
                changed.notify_all();
            });
        try {
            connection->startVPNTunnel();
        } catch (const std::exception& e) {
            std::printf("refused %s\n", e.what());
            return 1;
        }
        std::unique_lock lock(mutex);
        const bool up = changed.wait_for(lock, testsupport::SanitizerPace::scaled(std::chrono::seconds(20)), [&] {
            return last == platform::NEVPNStatus::connected || last == platform::NEVPNStatus::disconnected;
        });
        if (!hold || !up || last != platform::NEVPNStatus::connected) {
            token.remove();
            return up && last == platform::NEVPNStatus::connected ? 0 : 1;
        }
        std::printf("up\n");
        std::fflush(stdout);
        lock.unlock();
        int received = 0;
        ::sigwait(&stopSignals, &received);
        connection->stopVPNTunnel();
        lock.lock();
        const bool down = changed.wait_for(lock, testsupport::SanitizerPace::scaled(std::chrono::seconds(20)),
                                           [&] { return last == platform::NEVPNStatus::disconnected; });
        token.remove();
        std::printf("%s\n", down ? "down" : "still-up");
        std::fflush(stdout);
        return down ? 0 : 1;
    }
    return 2;
}
