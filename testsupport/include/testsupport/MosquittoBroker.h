#pragma once

#include "testsupport/TestCertificates.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

struct mosquitto;

namespace testsupport {

// A real mosquitto broker with one TLS-only listener on 127.0.0.1, on a free port, with
// a throwaway CA and server key (made at test time), a password file with one user and a
// configuration written into a private folder. The broker runs as the test's own user so
// that it can read those files. Started by the constructor (throws when it does not come
// up within 10 s), stopped by stop() or the destructor.
class MosquittoBroker {
public:
    struct Options {
        std::string username = "velmora";
        std::string password = "broker-secret";
        // Certificates to serve; fresh ones when none are given.
        std::shared_ptr<TestCertificates> certificates;
        // Reuse a port (a restarted broker); 0 picks a free one.
        int port = 0;
    };

    MosquittoBroker();
    explicit MosquittoBroker(Options options);
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    int port() const { return port_; }
    const Options& options() const { return options_; }
    const std::shared_ptr<TestCertificates>& certificates() const { return options_.certificates; }
    // Writes the server certificate (DER) to path: the file a pinned client is given.
    void writeServerCertificateDER(const std::filesystem::path& path) const;
    // The broker's own log so far.
    std::string log() const;
    void stop();
    bool isRunning() const { return pid_ > 0; }

    // A plain client of the broker for the checks: trusts the test CA, signs in with the
    // broker's user, runs its own network thread.
    class Client {
    public:
        struct Message {
            std::string topic;
            std::string payload;
            int qos = 0;
            bool retain = false;
        };
        explicit Client(const MosquittoBroker& broker, const std::string& clientID = "velmora-test-client");
        ~Client();
        Client(const Client&) = delete;
        Client& operator=(const Client&) = delete;

        // Waits for the subscription to be acknowledged.
        bool subscribe(const std::string& topic, std::chrono::milliseconds limit = std::chrono::seconds(5));
        // Waits until a QoS 1 publish is acknowledged by the broker.
        bool publish(const std::string& topic, const std::string& payload, int qos = 1,
                     std::chrono::milliseconds limit = std::chrono::seconds(5));
        std::vector<Message> messages() const;
        bool waitForMessages(size_t count, std::chrono::milliseconds limit) const;

    private:
        struct State;
        std::shared_ptr<State> state_;
        ::mosquitto* mosq_ = nullptr;
    };

private:
    void start();

    Options options_;
    std::filesystem::path folder_;
    int port_ = 0;
    pid_t pid_ = -1;
};

} // namespace testsupport
