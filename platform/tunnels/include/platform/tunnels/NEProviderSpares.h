#pragma once

#include "platform/concurrency/DispatchWorkItem.h"
#include "platform/tunnels/NETunnelSlots.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

namespace platform {

// Packet-tunnel provider programs started ahead of a connect, as the tunnel service keeps them:
// the program's own start (loading it and its libraries) then happens while nobody waits, and a
// connect only sends the start to one that is already waiting.
//
// A spare is a provider program that has been sent nothing: started with a fresh private
// socket pair, it waits on that socket (no timers, no polling) for the one start it will ever
// get. Once taken it is the taker's alone, and it ends with that tunnel, so a spare never carries
// one member's configuration to another. It is always the installed program the caller located
// (by a checked bundle identifier); a spare whose program file has since been replaced (a package
// update) is ended instead of used. At most one spare waits per program.
//
// A spare can be primed when a connect is on its way: it is sent "prepareTunnel" (no
// configuration, nothing of any member) and gets the parts of its start ready that need no
// settings (the Ferrowave provider starts wireguard-go), so that the start that follows finds
// them running. A primed spare nobody takes within primedLifetime is ended, taking back what it
// prepared, and a fresh spare waits instead. One primed ahead of any connect (a save, a tunnel
// that ended: primeIdle, primeKept) is told it is idle ("idle": true) and shows nothing of what it
// prepared (the Ferrowave provider sets its device aside); the first connect's prime after that
// tells it again, without "idle", so that what it prepared is back by the time the start comes.
//
// While primed spares are kept (the tunnel service keeps them so while any member's program is
// linked to it), a primed spare has no lifetime: it waits primed until a start takes it, and
// the spare that follows a tunnel of its program is primed as that tunnel ends. When they are
// no longer kept, every primed spare is ended, taking back what it prepared, and a fresh one,
// not primed, waits instead. A primed spare still holds nothing of any member.
//
// Off until enable(): a member's own program, which starts providers only in tests and tools,
// keeps none.
class NEProviderSpares {
public:
    static constexpr std::chrono::seconds primedLifetime{20};

    struct Provider {
        pid_t pid = -1;
        int controlFd = -1;  // our end of the provider's control socket; the taker owns it
        // The provider's place in the kernel (NETunnelSlots); whoever reaps the process drops
        // it after, so the slot is free only once the provider has ended.
        NETunnelSlots::Lease slot;
    };

    static NEProviderSpares& shared();

    // Starts `program` with its control socket on descriptor 3 ("--control-fd 3") and a tunnel
    // slot of its own ("--tunnel-slot <i>"); nothing when it cannot be started or every slot
    // is taken.
    static std::optional<Provider> launch(const std::filesystem::path& program);

    void enable(bool on);
    bool enabled() const;
    // The waiting spare of `program`, if one is alive and its program file unchanged.
    std::optional<Provider> take(const std::filesystem::path& program);
    // Starts a spare of `program` unless spares are off or one already waits.
    void prepare(const std::filesystem::path& program);
    // A connect is on its way: primes the spare of `program` (one started now when none waits
    // or the waiting one is stale) unless spares are off, or tells one primed idle that the
    // connect comes. `lifetime` is for tests.
    void prime(const std::filesystem::path& program, std::chrono::milliseconds lifetime = primedLifetime);
    // As prime, ahead of any connect (a member's save): the spare primes idle, and one primed
    // already is left as it is.
    void primeIdle(const std::filesystem::path& program, std::chrono::milliseconds lifetime = primedLifetime);
    // Keeps primed spares (no lifetime) from now on, or stops keeping them: then each primed
    // one is ended aside and a fresh spare of its program, not primed, waits instead.
    // Spares going off stops keeping them too.
    void keepPrimed(bool on);
    // Primes the spare of `program` when primed spares are kept: a tunnel of it has ended.
    void primeKept(const std::filesystem::path& program);
    // Ends every waiting spare (closing its socket ends it) and reaps it, bounded.
    void clear();
    // The pid of the spare waiting for `program`, for tests and probes.
    std::optional<pid_t> waitingPid(const std::filesystem::path& program) const;
    bool isPrimed(const std::filesystem::path& program) const;

    ~NEProviderSpares();

private:
    struct Spare {
        Provider provider;
        dev_t device = 0;
        ino_t inode = 0;
        long long modified = 0;
        bool primed = false;
        bool idle = false;   // primed ahead of any connect, not yet told one comes
        WorkItemPtr expiry;  // set while primed and not kept
    };
    void prime(const std::filesystem::path& program, std::chrono::milliseconds lifetime, bool idle);
    static void end(const Provider& provider);
    // Ends a spare aside (its end may take a moment).
    static void retire(const Spare& spare);
    void expire(const std::filesystem::path& program, pid_t pid);
    // Under mutex_: `spare` was told to prepare; it gets its lifetime unless primed ones are kept.
    void markPrimed(const std::filesystem::path& program, Spare& spare, std::chrono::milliseconds lifetime);

    mutable std::mutex mutex_;
    bool enabled_ = false;
    bool keepPrimed_ = false;
    std::map<std::filesystem::path, Spare> spares_;
};

} // namespace platform
