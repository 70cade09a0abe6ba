#pragma once

#include <sys/types.h>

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
// Off until enable(): a member's own program, which starts providers only in tests and tools,
// keeps none.
class NEProviderSpares {
public:
    struct Provider {
        pid_t pid = -1;
        int controlFd = -1;  // our end of the provider's control socket; the taker owns it
    };

    static NEProviderSpares& shared();

    // Starts `program` with its control socket on descriptor 3 ("--control-fd 3"); nothing when
    // it cannot be started.
    static std::optional<Provider> launch(const std::filesystem::path& program);

    void enable(bool on);
    bool enabled() const;
    // The waiting spare of `program`, if one is alive and its program file unchanged.
    std::optional<Provider> take(const std::filesystem::path& program);
    // Starts a spare of `program` unless spares are off or one already waits.
    void prepare(const std::filesystem::path& program);
    // Ends every waiting spare (closing its socket ends it) and reaps it, bounded.
    void clear();
    // The pid of the spare waiting for `program`, for tests and probes.
    std::optional<pid_t> waitingPid(const std::filesystem::path& program) const;

private:
    struct Spare {
        Provider provider;
        dev_t device = 0;
        ino_t inode = 0;
        long long modified = 0;
    };
    static void end(const Provider& provider);

    mutable std::mutex mutex_;
    bool enabled_ = false;
    std::map<std::filesystem::path, Spare> spares_;
};

} // namespace platform
