#pragma once

#include "platform/CharonProcess.h"
#include "platform/ViciClient.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform {

// The system's IKEv2 client on Linux: an IKEv2 tunnel through our own charon, driven
// over its control socket. The member's password travels only over that root-only
// socket, never through a file or an argument list.
class IKEv2Tunnel {
public:
    enum class Status { disconnected, connecting, connected, disconnecting };
    enum class Failure { none, wrongPassword, unknownServerIdentity, noAnswer, charonMissing, other };

    struct Configuration {
        std::string serverAddress;
        std::string remoteIdentifier;                  // the identity the gateway must present
        std::optional<std::string> localIdentifier;    // IKE identity; the user name when absent
        std::string username;                          // EAP identity
        std::string password;
        std::string trustedRootPem;                    // the one root the gateway's chain must end in
        std::vector<std::string> remoteTrafficSelectors{"0.0.0.0/0"};
        std::string ikeProposal = "aes256gcm16-prfsha384-modp3072";
        std::string espProposal = "aes256-sha256";
        int ikeLifetimeMinutes = 480;
    };

    struct Update {
        explicit Update(Status s, Failure f = Failure::none, std::string m = {}, std::optional<std::string> vip = {})
            : status(s), failure(f), message(std::move(m)), virtualAddress(std::move(vip)) {}
        Status status;
        Failure failure = Failure::none;
        std::string message;                      // what charon said, for the log; never a secret
        std::optional<std::string> virtualAddress;
    };
    using Observer = std::function<void(const Update&)>;

    explicit IKEv2Tunnel(CharonProcess::Options options);
    ~IKEv2Tunnel();
    IKEv2Tunnel(const IKEv2Tunnel&) = delete;
    IKEv2Tunnel& operator=(const IKEv2Tunnel&) = delete;

    // Updates arrive on the tunnel's own threads, in order.
    void setObserver(Observer observer);
    // Starts connecting; returns at once. A start while a tunnel is up replaces it.
    void start(const Configuration& configuration);
    // Takes the tunnel down and forgets the credentials; charon stays for the next
    // connection of the session. Blocks until done (bounded).
    void stop();
    // stop(), then ends charon too (also done when the object goes).
    void shutdown();
    Status status() const;
    std::optional<std::string> virtualAddress() const;

    // Which failure charon's log lines of a failed attempt describe.
    static Failure classify(const std::vector<std::string>& logLines, const std::string& error);
    static ViciMessage::Tree connectionFor(const Configuration& configuration, const std::string& name);
    static constexpr const char* kConnectionName = "velmora";

private:
    void run(Configuration configuration, uint64_t generation);
    void watchEvents(uint64_t generation);
    void publish(Update update);
    void startEventWatcher(uint64_t generation);
    void stopEventWatcher();

    CharonProcess charon_;
    mutable std::mutex mutex_;
    Observer observer_;
    Status status_ = Status::disconnected;
    std::optional<std::string> virtualAddress_;
    std::atomic<uint64_t> generation_{0};
    std::thread worker_;
    std::thread eventThread_;
    std::atomic<bool> watching_{false};
    std::mutex publishMutex_;
};

} // namespace platform
