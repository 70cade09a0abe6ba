#include "platform/tunnels/NEProviderSpares.h"

#include "platform/concurrency/DispatchQueue.h"
#include "platform/tunnels/NEProviderChannel.h"
#include "platform/base/PlatformLog.h"
#include "platform/base/SignalStack.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace platform {

namespace {

constexpr int providerControlFd = 3;

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    long long modified = 0;
};

std::optional<Identity> identityOf(const std::filesystem::path& program) {
    struct stat info {};
    if (::stat(program.c_str(), &info) != 0) return std::nullopt;
    return Identity{info.st_dev, info.st_ino,
                    static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec};
}

} // namespace

NEProviderSpares& NEProviderSpares::shared() {
    static auto* spares = new NEProviderSpares();  // lives until the program ends
    return *spares;
}

std::optional<NEProviderSpares::Provider> NEProviderSpares::launch(const std::filesystem::path& program) {
    auto slot = NETunnelSlots::shared().acquire();
    if (!slot) {
        PlatformLog::error("[NEProviderSpares] Every tunnel slot is taken; " + program.filename().string() +
                           " is not started");
        return std::nullopt;
    }
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], providerControlFd);
    const std::string path = program.string();
    const std::string fdText = std::to_string(providerControlFd);
    const std::string slotText = std::to_string(slot->index);
    std::vector<char*> argv{const_cast<char*>(path.c_str()), const_cast<char*>("--control-fd"),
                            const_cast<char*>(fdText.c_str()), const_cast<char*>("--tunnel-slot"),
                            const_cast<char*>(slotText.c_str()), nullptr};
    // The daemon blocks its stop signals for its signal thread; the provider gets them as usual.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return std::nullopt;
    }
    return Provider{pid, fds[0], std::move(slot)};
}

void NEProviderSpares::end(const Provider& provider) {
    // A provider that sees its socket close ends by itself; give it a moment, then insist.
    ::shutdown(provider.controlFd, SHUT_RDWR);
    ::close(provider.controlFd);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t r = ::waitpid(provider.pid, &status, WNOHANG);
        if (r == provider.pid || (r < 0 && errno == ECHILD)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(provider.pid, SIGKILL);
    ::waitpid(provider.pid, &status, 0);
}

void NEProviderSpares::enable(bool on) {
    {
        std::lock_guard lock(mutex_);
        enabled_ = on;
        if (!on) keepPrimed_ = false;
    }
    if (!on) clear();
}

bool NEProviderSpares::enabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}

NEProviderSpares::~NEProviderSpares() { clear(); }

void NEProviderSpares::retire(const Spare& spare) {
    if (spare.expiry) spare.expiry->cancel();
    platform::SignalStack::thread([provider = spare.provider] { end(provider); }).detach();
}

std::optional<NEProviderSpares::Provider> NEProviderSpares::take(const std::filesystem::path& program) {
    Spare spare;
    {
        std::lock_guard lock(mutex_);
        auto it = spares_.find(program);
        if (it == spares_.end()) return std::nullopt;
        spare = it->second;
        spares_.erase(it);
    }
    if (spare.expiry) spare.expiry->cancel();
    int status = 0;
    const bool ended = ::waitpid(spare.provider.pid, &status, WNOHANG) != 0;
    const auto now = identityOf(program);
    const bool same = now && now->device == spare.device && now->inode == spare.inode && now->modified == spare.modified;
    if (!ended && same) return spare.provider;
    if (ended) {
        ::close(spare.provider.controlFd);
        PlatformLog::error("[NEProviderSpares] The provider started ahead had ended; starting another");
    } else {
        // The installed program changed under it: the new one serves, the old one goes aside.
        platform::SignalStack::thread([provider = spare.provider] { end(provider); }).detach();
    }
    return std::nullopt;
}

void NEProviderSpares::prepare(const std::filesystem::path& program) {
    {
        std::lock_guard lock(mutex_);
        if (!enabled_ || spares_.count(program) != 0) return;
    }
    const auto identity = identityOf(program);
    if (!identity) return;
    auto provider = launch(program);
    if (!provider) {
        PlatformLog::error("[NEProviderSpares] Could not start " + program.filename().string() + " ahead");
        return;
    }
    std::unique_lock lock(mutex_);
    if (!enabled_ || spares_.count(program) != 0) {
        lock.unlock();
        end(*provider);  // another caller was quicker, or spares went off meanwhile
        return;
    }
    spares_[program] = Spare{*provider, identity->device, identity->inode, identity->modified, false, false, nullptr};
}

void NEProviderSpares::prime(const std::filesystem::path& program, std::chrono::milliseconds lifetime) {
    prime(program, lifetime, false);
}

void NEProviderSpares::primeIdle(const std::filesystem::path& program, std::chrono::milliseconds lifetime) {
    prime(program, lifetime, true);
}

void NEProviderSpares::prime(const std::filesystem::path& program, std::chrono::milliseconds lifetime, bool idle) {
    const nlohmann::json prepare = idle ? nlohmann::json{{"command", "prepareTunnel"}, {"idle", true}}
                                        : nlohmann::json{{"command", "prepareTunnel"}};
    const auto identity = identityOf(program);
    std::optional<Spare> stale;
    {
        // The usual case under the lock, so that a start that comes right after finds the
        // spare primed: one waits, alive and of the installed program.
        std::lock_guard lock(mutex_);
        if (!enabled_ || !identity) return;
        auto it = spares_.find(program);
        if (it != spares_.end()) {
            auto& spare = it->second;
            if (spare.primed) {
                // Primed already; one primed idle hears once that the connect comes.
                if (!idle && spare.idle) {
                    spare.idle = false;
                    NEProviderChannel::sendOn(spare.provider.controlFd, prepare);
                }
                return;
            }
            int status = 0;
            const bool alive = ::waitpid(spare.provider.pid, &status, WNOHANG) == 0;
            const bool same = identity->device == spare.device && identity->inode == spare.inode &&
                              identity->modified == spare.modified;
            if (alive && same && NEProviderChannel::sendOn(spare.provider.controlFd, prepare)) {
                spare.idle = idle;
                markPrimed(program, spare, lifetime);
                return;
            }
            stale = std::move(spare);
            spares_.erase(it);
        }
    }
    if (stale) retire(*stale);
    // None waits (or it could not serve): one started now gets ready while it starts.
    auto provider = launch(program);
    if (!provider) {
        PlatformLog::error("[NEProviderSpares] Could not start " + program.filename().string() + " ahead");
        return;
    }
    Spare spare{*provider, identity->device, identity->inode, identity->modified, false, idle, nullptr};
    std::unique_lock lock(mutex_);
    if (!enabled_ || spares_.count(program) != 0 || !NEProviderChannel::sendOn(spare.provider.controlFd, prepare)) {
        lock.unlock();
        retire(spare);
        return;
    }
    markPrimed(program, spare, lifetime);
    spares_[program] = std::move(spare);
}

void NEProviderSpares::markPrimed(const std::filesystem::path& program, Spare& spare, std::chrono::milliseconds lifetime) {
    spare.primed = true;
    // Kept, it waits for the next connect however long that takes; else nothing may idle
    // unbounded, and it goes when its lifetime ends.
    if (keepPrimed_) return;
    spare.expiry = DispatchQueue::global()->asyncAfter(
        lifetime, [this, program, pid = spare.provider.pid] { expire(program, pid); });
}

void NEProviderSpares::keepPrimed(bool on) {
    std::vector<std::pair<std::filesystem::path, Spare>> ended;
    {
        std::lock_guard lock(mutex_);
        if (on && !enabled_) return;
        if (keepPrimed_ == on) return;
        keepPrimed_ = on;
        for (auto it = spares_.begin(); it != spares_.end();) {
            auto& spare = it->second;
            if (!spare.primed) {
                ++it;
            } else if (on) {
                // Kept from now on: its lifetime no longer runs.
                if (spare.expiry) spare.expiry->cancel();
                spare.expiry = nullptr;
                ++it;
            } else {
                ended.emplace_back(it->first, std::move(spare));
                it = spares_.erase(it);
            }
        }
    }
    if (ended.empty()) return;
    // Nobody is left to connect: what each prepared goes with it, and a fresh spare waits
    // instead. Aside, as its end may take a moment and the caller may hold its own lock.
    platform::SignalStack::thread([this, ended = std::move(ended)] {
        for (const auto& entry : ended) {
            end(entry.second.provider);
            prepare(entry.first);
        }
    }).detach();
}

void NEProviderSpares::primeKept(const std::filesystem::path& program) {
    {
        std::lock_guard lock(mutex_);
        if (!enabled_ || !keepPrimed_) return;
    }
    // Should they stop being kept meanwhile, this prime has its lifetime. No connect comes yet.
    primeIdle(program);
}

void NEProviderSpares::expire(const std::filesystem::path& program, pid_t pid) {
    Spare spare;
    {
        std::lock_guard lock(mutex_);
        auto it = spares_.find(program);
        if (it == spares_.end() || !it->second.primed || !it->second.expiry || keepPrimed_ ||
            it->second.provider.pid != pid) {
            return;
        }
        spare = std::move(it->second);
        spares_.erase(it);
    }
    // No start came: what it prepared goes with it, and a fresh spare waits instead.
    end(spare.provider);
    prepare(program);
}

bool NEProviderSpares::isPrimed(const std::filesystem::path& program) const {
    std::lock_guard lock(mutex_);
    auto it = spares_.find(program);
    return it != spares_.end() && it->second.primed;
}

void NEProviderSpares::clear() {
    std::map<std::filesystem::path, Spare> spares;
    {
        std::lock_guard lock(mutex_);
        spares.swap(spares_);
    }
    for (const auto& [program, spare] : spares) {
        if (spare.expiry) spare.expiry->cancel();
        end(spare.provider);
    }
}

std::optional<pid_t> NEProviderSpares::waitingPid(const std::filesystem::path& program) const {
    std::lock_guard lock(mutex_);
    auto it = spares_.find(program);
    if (it == spares_.end()) return std::nullopt;
    return it->second.provider.pid;
}

} // namespace platform
