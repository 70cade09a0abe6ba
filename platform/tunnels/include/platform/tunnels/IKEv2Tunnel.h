#pragma once

#include "platform/tunnels/CharonProcess.h"
#include "platform/tunnels/IdleTunnelDevice.h"
#include "platform/tunnels/ViciClient.h"

#include <sys/types.h>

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
        std::string trustedRoot;                       // PEM or DER: the one root the gateway's chain must end in
        std::vector<std::string> remoteTrafficSelectors{"0.0.0.0/0"};
        std::string ikeProposal = "aes256gcm16-prfsha384-modp3072";
        std::string espProposal = "aes256-sha256";
        int ikeLifetimeMinutes = 480;
        // The user whose traffic alone the tunnel carries; this process's user when absent.
        std::optional<uid_t> owner;
    };

    // The DNS servers the gateway gave that lie inside what the tunnel carries (a server the
    // gateway gave outside it could only be asked around the tunnel, so it is left out), the
    // device that carries them (charon's own with userspace ESP, else the one its routes
    // name), and whether the tunnel carries all traffic.
    struct Dns {
        std::vector<std::string> servers;
        std::string device;
        bool routesAllTraffic = false;
    };

    struct Update {
        explicit Update(Status s, Failure f = Failure::none, std::string m = {}, std::optional<std::string> vip = {})
            : status(s), failure(f), message(std::move(m)), virtualAddress(std::move(vip)) {}
        Status status;
        Failure failure = Failure::none;
        std::string message;                      // what charon said, for the log; never a secret
        std::optional<std::string> virtualAddress;
        // With connected: the gateway's DNS servers the tunnel carries, and what the system
        // needs to send lookups to them through it.
        Dns dns;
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
    // connection of the session, unless its options say it ends with its tunnel (then it
    // has ended when this returns). Blocks until done (bounded).
    void stop();
    // stop(), then ends charon too (also done when the object goes).
    void shutdown();
    // With the startsAhead option: starts charon now, in the background, unless it runs, so
    // that the next connect finds it ready, and again after each tunnel until endAhead().
    void prepareAhead();
    // With the startsAhead option: a connect with this configuration is on its way. The
    // charon started ahead (started now if need be) gets its root and connection loaded in
    // the background, and the secret when the configuration has a password, so that the
    // connect finds them there. Nothing while a connect has claimed charon or a tunnel is
    // up; a start that comes meanwhile waits for the loads, and loads again whatever differs
    // (a secret by its digest: another identity or password is loaded in its place).
    void loadAhead(Configuration configuration);
    // Nobody is left who could connect: no charon is started ahead any more, and one that
    // was, while no connect uses it, ends. A connect that comes later starts its own.
    void endAhead();
    Status status() const;
    std::optional<std::string> virtualAddress() const;
    // The DNS of the tunnel that is up (empty servers otherwise).
    Dns dns() const;

    // Which failure charon's log lines of a failed attempt describe.
    static Failure classify(const std::vector<std::string>& logLines, const std::string& error);
    // Whether charon's log lines of a failed attempt say it had no EAP secret when the
    // gateway asked for it.
    static bool secretWasMissing(const std::vector<std::string>& logLines);
    // The virtual address charon's log lines of a successful attempt say it installed.
    static std::optional<std::string> installedVirtualAddress(const std::vector<std::string>& logLines);
    // The DNS servers charon's log lines of a successful attempt say the gateway gave, in
    // order, each once (at most 8).
    static std::vector<std::string> givenDnsServers(const std::vector<std::string>& logLines);
    // Those of `servers` that lie inside one of the tunnel's remote traffic selectors
    // ("10.6.0.0/24", "1.1.1.1/32", an address alone, IPv6 alike).
    static std::vector<std::string> carriedBy(const std::vector<std::string>& servers,
                                              const std::vector<std::string>& remoteSelectors);
    // charon's unique id of our association, from its line "IKE_SA velmora[7] established …".
    static std::optional<std::string> establishedAssociation(const std::vector<std::string>& logLines);
    static ViciMessage::Tree connectionFor(const Configuration& configuration, const std::string& name);
    static constexpr const char* kConnectionName = "velmora";
    static constexpr const char* kSecretName = "velmora-eap";

private:
    class StepTimer;
    // What charon holds from us, so a connect loads only what differs from it. It belongs
    // to one charon process and is forgotten after any doubt (a lost control socket, a
    // refused load): the next connect then clears charon and loads everything again.
    struct Loaded {
        pid_t charon = -1;
        bool known = false;                      // false: clear everything before loading
        std::optional<std::string> trustedRoot;  // the one root charon trusts for us
        std::optional<std::string> connection;   // our connection's definition (holds no secret)
        bool secret = false;                     // the EAP secret may be loaded
        // A keyed digest of the identity and secret charon is known to hold (never the secret
        // itself): a connect with the same ones sends nothing, a changed one is loaded again.
        std::optional<std::string> secretDigest;
    };

    void run(Configuration configuration, uint64_t generation, StepTimer timer);
    // Makes sure charon runs, its route table takes the owner's traffic alone, the worker's
    // control connection is open and the watcher of this charon's tunnel events listens;
    // none when the connect was stopped meanwhile.
    // Throws CharonError or ViciError.
    ViciClient* prepareCharon(uint64_t generation, uid_t owner);
    // What charon holds of ours: its root and connection, and whether the step below took
    // every credential out (a secret it held is gone then).
    struct Holdings {
        std::optional<std::string> trustedRoot;
        std::optional<std::string> connection;
        bool credentialsCleared = false;
    };
    struct Refusal {
        std::string command;
        ViciMessage::Tree reply;
    };
    // The one step that brings charon's root and connection from `held` to the
    // configuration's, for a connect and for a charon loaded ahead: another root goes first
    // with every credential, so that no other root stays trusted beside this one; then the
    // root and the connection are loaded where they differ. `held` follows each step charon
    // confirmed, and `record` is called after each. The command charon refused, if any.
    static std::optional<Refusal> bringHoldings(ViciClient& control, const Configuration& configuration, Holdings& held,
                                                const std::function<void()>& record, StepTimer* timer);
    // Brings charon's trusted root and connection to the configuration's (the secret comes
    // with the initiate). False (after publishing why) when charon refused something.
    bool load(ViciClient& control, const Configuration& configuration, uint64_t generation, StepTimer& timer);
    // The DNS of a tunnel that came up: the servers the gateway gave that it carries, and
    // charon's device. Takes charonMutex_.
    Dns dnsOf(const std::vector<std::string>& given, const std::vector<std::string>& remoteSelectors);
    // Takes the EAP secret out of charon when it may be there (after a failed connect: a
    // refused secret is not kept; after a stop it stays for the next connect).
    void forgetSecret(ViciClient& control);
    // After a doubt: what charon holds is unknown, the next connect clears it all first.
    void forgetLoaded();
    // startAhead: with the startsAhead option, a fresh charon starts for the next connect
    // once this one is down.
    void stopLocked(bool startAhead = true);
    // The background start of charon for the connects after `generation` (nothing when a
    // connect, stop or shutdown came meanwhile), in one thread at most; joinAhead waits for it.
    void launchAhead(uint64_t generation, std::optional<Configuration> load = std::nullopt);
    // Waits for the request ahead_ works on (not for those that keep coming meanwhile).
    void joinAhead();
    // Under aheadMutex_: starts ahead_ on the waiting request unless it works or is waited for.
    void runAheadLocked();
    // With endsWithTunnel: ends charon once the connect of that generation is over without a
    // tunnel up (it failed, or the gateway closed it), unless a newer connect came meanwhile.
    void endCharonIfIdle(uint64_t generation);
    // The watcher of charon's tunnel events, on `events` when a charon started ahead opened it.
    void startWatcher(std::shared_ptr<ViciClient> events = nullptr);
    void stopWatcher();
    // A fresh connection to charon with the tunnel events the worker waits for registered.
    std::unique_ptr<ViciClient> openControl(std::chrono::milliseconds timeout) const;
    // The watcher's connection, with its handler set and "ike-updown" registered.
    std::shared_ptr<ViciClient> openEvents(std::chrono::milliseconds timeout);
    // Under charonMutex_: ends charon, and the connections opened ahead to it go too.
    void stopCharonLocked();
    void watchEvents(std::shared_ptr<ViciClient> events);
    void onIkeUpDown(const ViciMessage::Tree& message);
    void publish(Update update);
    // Publishes only while the connect of that generation is the current one; the check and
    // the report are one step against stop().
    bool publishIf(uint64_t generation, Update update);
    // Under publishMutex_: stores the update and hands it to the observer.
    void deliver(const Update& update);

    CharonProcess charon_;
    std::mutex charonMutex_;     // charon_ is started by the worker and checked by stop()
    std::mutex operationMutex_;  // start, stop and shutdown one at a time
    mutable std::mutex mutex_;
    Observer observer_;
    Status status_ = Status::disconnected;
    std::optional<std::string> virtualAddress_;
    Dns dns_;
    Loaded loaded_;
    // charon's unique id of the association of the tunnel that is up.
    std::optional<std::string> currentSa_;
    std::atomic<uint64_t> generation_{0};
    std::thread worker_;
    // Used by the worker, and by stop() once the worker has ended; open for the next connect.
    std::unique_ptr<ViciClient> control_;
    // The worker's second connection: the EAP secret travels on it while the initiate is
    // already on its way over control_ (charon needs the secret only a few round trips in).
    std::unique_ptr<ViciClient> secrets_;
    std::shared_ptr<ViciClient> events_;
    std::thread eventThread_;
    std::atomic<bool> watching_{false};
    std::mutex publishMutex_;
    std::mutex aheadMutex_;
    std::thread ahead_;  // starts charon ahead of the next connect; takes only charonMutex_
    // What ahead_ does next, under aheadMutex_; a newer request takes the place of one that
    // waits. aheadBusy_ while ahead_ works: no second thread is started then.
    struct AheadRequest {
        uint64_t generation = 0;
        std::optional<Configuration> load;
    };
    std::optional<AheadRequest> aheadNext_;
    bool aheadBusy_ = false;
    // How many joinAhead calls wait (a start and an endAhead may at once): while any does,
    // ahead_ takes no further request.
    int aheadJoiners_ = 0;
    std::atomic<bool> aheadWanted_{false};
    // The connections a charon started ahead had opened for the connect that takes it (the
    // worker's two and the watcher's), so that connect does not wait for them, and the root,
    // connection and secret (by its digest) loadAhead gave it. Under charonMutex_, and only
    // for the charon that runs.
    struct Opened {
        pid_t charon = -1;
        std::unique_ptr<ViciClient> control;
        std::unique_ptr<ViciClient> secrets;
        std::shared_ptr<ViciClient> events;
        std::optional<std::string> trustedRoot;
        std::optional<std::string> connection;
        bool secret = false;  // an EAP secret may be loaded
        std::optional<std::string> secretDigest;  // the one known to be loaded
        // With userspace ESP, charon's tunnel device, set aside (down, under an idle name)
        // while no connect has taken this charon; it gets its name back and comes up for
        // the connect, at its prepare if one came, else at its start.
        std::optional<IdleTunnelDevice> idleDevice;
    };
    // In the thread started ahead: opens the connections and loads what `load` asks for into
    // the charon that runs unclaimed. Under charonMutex_.
    void openAheadLocked(const std::optional<Configuration>& load);
    Opened opened_;
};

} // namespace platform
