#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/types.h>

namespace platform {

class CharonError : public std::runtime_error {
public:
    enum class Code { missing, startFailed, notRoot };
    CharonError(Code code, const std::string& what) : std::runtime_error(what), code_(code) {}
    Code code() const { return code_; }

private:
    Code code_;
};

// One strongSwan charon daemon of our own: a fixed plugin list, its configuration, log
// and control socket in a root-only runtime folder, and a private /run (charon's pid file
// is compiled in as /var/run/charon.pid, so two daemons could not share the host's).
// The daemon stays our child: stop() and the destructor end it (SIGTERM, bounded wait,
// SIGKILL) and reap it.
class CharonProcess {
public:
    enum class EspMode { kernel, userspace };

    struct Options {
        std::filesystem::path runtimeFolder;  // created 0700; holds strongswan.conf, charon.vici, charon.log
        std::filesystem::path charonPath = "/usr/lib/ipsec/charon";
        std::optional<std::string> networkNamespace;  // run inside /run/netns/<name> (tests)
        std::optional<EspMode> espMode;                // detected when absent
        std::chrono::milliseconds stopTimeout{5000};
        // IKE and NAT-T from ports the kernel picks instead of 500 and 4500, so a second charon
        // can run beside another in one network namespace (a benchmark's bare initiator).
        bool ephemeralPorts = false;
        // The tunnel this charon carries is its only reason to run: IKEv2Tunnel ends it as soon
        // as the tunnel is down, and with it its device (ipsec0 under userspace ESP) and the
        // policy rule of its route table.
        bool endsWithTunnel = false;
        // With endsWithTunnel: as soon as one charon has ended, IKEv2Tunnel starts a fresh one
        // for the next connect, so that a connect finds charon running. That one has carried
        // no tunnel and holds nothing of anyone's until a connect loads it.
        bool startsAhead = false;
        // charon's own route table (and its rule's priority): not strongSwan's 220, which the
        // system's own strongSwan may use, so that what we clear up is ours alone.
        unsigned routingTable = kRoutingTable;
        unsigned routingRulePriority = 220;
    };
    static constexpr unsigned kRoutingTable = 2207;

    explicit CharonProcess(Options options);
    ~CharonProcess();
    CharonProcess(const CharonProcess&) = delete;
    CharonProcess& operator=(const CharonProcess&) = delete;

    // Starts the daemon unless ours is running. Throws CharonError.
    void start();
    void stop();
    bool isRunning();
    pid_t pid() const { return pid_; }
    EspMode espMode() const { return espMode_; }
    std::filesystem::path controlSocket() const { return options_.runtimeFolder / "charon.vici"; }
    std::filesystem::path logFile() const { return options_.runtimeFolder / "charon.log"; }

    // What a charon of an earlier process with these options left when that process ended
    // without stopping it (killed): that charon itself, known by the pid and start time it
    // recorded in the runtime folder (never by its name), and the routes and policy rules of
    // its route table. Nothing when it stopped cleanly, unless told to clear the table in any
    // case (a service starting, whose earlier record may have gone with its runtime folder).
    // start() does it too.
    static void clearLeftovers(const Options& options, bool evenWithoutRecord = false);
    std::filesystem::path ownerRecord() const { return options_.runtimeFolder / "charon.owner"; }
    const Options& options() const { return options_; }

    // Whether the kernel can hold ESP states (probed once per process in a throwaway
    // network namespace); kernels without it need strongSwan's userspace ESP.
    static bool kernelSupportsEsp();
    static std::string configuration(const std::filesystem::path& runtimeFolder, EspMode mode,
                                     unsigned routingTable = kRoutingTable, unsigned routingRulePriority = 220);

    // Whose traffic enters this charon's route table: that user's alone (a rule at the table's
    // priority with their uid range, as the packet tunnels' rules are), in place of the rule
    // charon made as it started, which takes every user's traffic, root's too ("from all":
    // charon knows no other), and of one given before. Call it once charon answers on its
    // control socket and before the table holds a route (before a tunnel comes up). Taken
    // away when charon stops. Throws CharonError when the
    // rule cannot be made.
    void routeTrafficOf(uid_t uid);
    std::optional<uid_t> routedUser() const { return routedUser_; }
    // Takes away the rule charon made as it started ("from all", made then and only then: it
    // is there once charon answers on its control socket), once for each charon. Until
    // routeTrafficOf names a user, no one's traffic enters the table.
    void takeOwnRule();

private:
    // Takes away the rule routeTrafficOf made, if any.
    void unrouteTraffic();

    Options options_;
    EspMode espMode_ = EspMode::userspace;
    pid_t pid_ = -1;
    std::optional<uid_t> routedUser_;
    bool ownRuleTaken_ = false;  // charon's own "from all" rule is gone (this process of it)
};

} // namespace platform
