#include "platform/tunnels/CharonProcess.h"

#include "PolicyRules.h"

#include "platform/storage/AtomicFile.h"
#include "platform/base/PlatformLog.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sched.h>
#include <sys/socket.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <fstream>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace platform {

namespace {
// Reaps the child if it has ended; true when it is gone.
bool reaped(pid_t pid) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
}

[[noreturn]] void childFail(const char* what) {
    (void)!::write(STDERR_FILENO, what, std::strlen(what));
    ::_exit(127);
}

// When the process began (field 22 of /proc/PID/stat, in clock ticks since boot): with the
// pid, what tells this process from a later one that was given the same pid.
std::optional<unsigned long long> startTime(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return std::nullopt;
    // The name (field 2) is in parentheses and may hold anything: count after its last ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // A process that has ended but was not reaped yet (its parent went) is gone.
    if (!(fields >> field) || field == "Z" || field == "X") return std::nullopt;
    for (int index = 4; index < 22; ++index) {
        if (!(fields >> field)) return std::nullopt;
    }
    unsigned long long ticks = 0;
    if (!(fields >> ticks)) return std::nullopt;
    return ticks;
}

bool sameProcess(pid_t pid, unsigned long long started) {
    auto now = startTime(pid);
    return now && *now == started;
}

// Runs `ip` with fixed arguments (in the network namespace when named); bounded.
bool runIp(const std::optional<std::string>& networkNamespace, std::vector<std::string> arguments) {
    std::vector<std::string> argv{"ip"};
    if (networkNamespace) {
        argv.push_back("-n");
        argv.push_back(*networkNamespace);
    }
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (auto& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, STDIN_FILENO);
            ::dup2(devnull, STDOUT_FILENO);
            ::dup2(devnull, STDERR_FILENO);
        }
        for (const char* ip : {"/usr/sbin/ip", "/usr/bin/ip", "/sbin/ip", "/bin/ip"}) ::execv(ip, pointers.data());
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (r < 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return false;
}
} // namespace

CharonProcess::CharonProcess(Options options) : options_(std::move(options)) {}

CharonProcess::~CharonProcess() { stop(); }

std::string CharonProcess::configuration(const fs::path& folder, EspMode mode, unsigned routingTable,
                                         unsigned routingRulePriority) {
    // kernel-libipsec must come before kernel-netlink: the first IPsec backend loaded wins.
    // Likewise openssl before gmp: the key exchange of the first plugin that offers a group is
    // used, and GMP's constant-time exponentiation takes tens of milliseconds per MODP-3072
    // step where OpenSSL's takes a few.
    std::string kernel = mode == EspMode::userspace ? "kernel-libipsec kernel-netlink" : "kernel-netlink";
    std::string text;
    text += "charon {\n";
    text += "  load = random nonce aes sha1 sha2 md5 hmac openssl gmp kdf drbg pem pkcs1 pkcs8 x509 pubkey constraints "
            "revocation gcm eap-identity eap-mschapv2 " + kernel + " socket-default vici attr resolve\n";
    text += "  routing_table = " + std::to_string(routingTable) + "\n  routing_table_prio = " +
            std::to_string(routingRulePriority) + "\n";
    text += "  retransmit_timeout = 1.0\n  retransmit_tries = 3\n";
    text += "  filelog {\n    main {\n      path = " + (folder / "charon.log").string() + "\n";
    text += "      time_format = %H:%M:%S\n      append = no\n      flush_line = yes\n      default = 1\n      ike = 1\n    }\n  }\n";
    // resolve asks the gateway for its DNS servers and names each one it takes in the log; it
    // writes them into a file of charon's own, never the machine's resolver file: the tunnel
    // service gives them to the system itself, once it knows the tunnel can carry them.
    text += "  plugins {\n    vici {\n      socket = unix://" + (folder / "charon.vici").string() + "\n    }\n";
    text += "    resolve {\n      file = " + (folder / "resolv.conf").string() + "\n    }\n  }\n";
    text += "}\n";
    return text;
}

bool CharonProcess::kernelSupportsEsp() {
    static std::once_flag once;
    static bool supported = false;
    std::call_once(once, [] {
        pid_t pid = ::fork();
        if (pid == 0) {
            int devnull = ::open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                ::dup2(devnull, STDOUT_FILENO);
                ::dup2(devnull, STDERR_FILENO);
            }
            if (::unshare(CLONE_NEWNET) != 0) ::_exit(2);
            const char* key = "0x1111111111111111111111111111111111111111111111111111111111111111";
            const char* argv[] = {"ip", "xfrm", "state", "add", "src", "10.255.0.1", "dst", "10.255.0.2",
                                  "proto", "esp", "spi", "0x0000beef", "mode", "tunnel", "enc", "cbc(aes)", key,
                                  "auth-trunc", "hmac(sha256)", key, "128", nullptr};
            for (const char* ip : {"/usr/bin/ip", "/usr/sbin/ip", "/sbin/ip", "/bin/ip"}) {
                ::execv(ip, const_cast<char* const*>(argv));
            }
            ::_exit(3);
        }
        int status = 0;
        if (pid > 0 && ::waitpid(pid, &status, 0) == pid) {
            supported = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
    });
    return supported;
}

void CharonProcess::start() {
    if (isRunning()) return;
    if (::geteuid() != 0) throw CharonError(CharonError::Code::notRoot, "charon needs root to manage tunnels");
    if (::access(options_.charonPath.c_str(), X_OK) != 0) {
        throw CharonError(CharonError::Code::missing, "strongSwan's charon is not installed at " + options_.charonPath.string());
    }
    espMode_ = options_.espMode.value_or(kernelSupportsEsp() ? EspMode::kernel : EspMode::userspace);

    const auto& folder = options_.runtimeFolder;
    std::error_code ec;
    fs::create_directories(folder / "run", ec);
    ::chmod(folder.c_str(), 0700);
    ::chmod((folder / "run").c_str(), 0700);
    clearLeftovers(options_);
    fs::remove(controlSocket(), ec);
    // A charon that was killed left its pid file in its private /run, and charon refuses to
    // start while a process of that pid exists: the killed one as a zombie nobody has reaped
    // yet, or any process given the pid since. This folder's charon has ended by now.
    fs::remove(folder / "run" / "charon.pid", ec);
    auto text = configuration(folder, espMode_, options_.routingTable, options_.routingRulePriority);
    if (options_.ephemeralPorts) text.insert(text.find("charon {\n") + 9, "  port = 0\n  port_nat_t = 0\n");
    if (!AtomicFile::write(folder / "strongswan.conf", text, 0600)) {
        throw CharonError(CharonError::Code::startFailed, "cannot write charon's configuration");
    }

    // charon's private /run hides whatever lies below the host's /run, and the tunnel
    // service keeps this folder there (/run/<service>/ikev2): its configuration, control
    // socket and log would be out of charon's reach. The folder is then shown again at its
    // own path inside the private /run: bound onto a folder of that name made in it, a
    // mount the private /run carries along.
    std::string shownAt;
    const fs::path real = fs::canonical(folder, ec);
    if (!ec) {
        const fs::path below = real.lexically_relative("/run");
        if (!below.empty() && *below.begin() != ".." && below != ".") {
            fs::create_directories(real / "run" / below, ec);
            if (ec) throw CharonError(CharonError::Code::startFailed, "cannot prepare charon's private /run: " + ec.message());
            shownAt = (real / "run" / below).string();
        }
    }
    const std::string realFolder = real.string();
    const unsigned long runFlags = MS_BIND | (shownAt.empty() ? 0 : MS_REC);

    int netnsFd = -1;
    if (options_.networkNamespace) {
        auto path = "/run/netns/" + *options_.networkNamespace;
        netnsFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (netnsFd < 0) throw CharonError(CharonError::Code::startFailed, "no network namespace " + *options_.networkNamespace);
    }
    const std::string conf = (folder / "strongswan.conf").string();
    const std::string run = (folder / "run").string();
    const std::string logPath = (folder / "stdout.log").string();
    const std::string charon = options_.charonPath.string();

    // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
    std::vector<std::string> environment{"STRONGSWAN_CONF=" + conf, "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) {
        if (netnsFd >= 0) ::close(netnsFd);
        throw CharonError(CharonError::Code::startFailed, std::string("fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        int out = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        int in = ::open("/dev/null", O_RDONLY);
        if (in >= 0) ::dup2(in, STDIN_FILENO);
        if (netnsFd >= 0 && ::setns(netnsFd, CLONE_NEWNET) != 0) childFail("setns failed\n");
        if (::unshare(CLONE_NEWNS) != 0) childFail("unshare failed\n");
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) childFail("mount private failed\n");
        if (!shownAt.empty() && ::mount(realFolder.c_str(), shownAt.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            childFail("bind the runtime folder into the private /run failed\n");
        }
        if (::mount(run.c_str(), "/run", nullptr, runFlags, nullptr) != 0) childFail("bind /run failed\n");
        const char* argv[] = {charon.c_str(), nullptr};
        ::execve(charon.c_str(), const_cast<char* const*>(argv), envp.data());
        childFail("exec charon failed\n");
    }
    if (netnsFd >= 0) ::close(netnsFd);
    pid_ = pid;
    ownRuleTaken_ = false;
    // Who this charon is, for a later process of ours when this one ends without stopping it.
    if (auto started = startTime(pid)) {
        AtomicFile::write(ownerRecord(), std::to_string(pid) + " " + std::to_string(*started) + "\n", 0600);
    }
}

void CharonProcess::clearLeftovers(const Options& options, bool evenWithoutRecord) {
    const auto record = options.runtimeFolder / "charon.owner";
    std::ifstream in(record);
    if (!in && !evenWithoutRecord) return;
    long long pid = 0;
    unsigned long long started = 0;
    if ((in >> pid >> started) && pid > 1) {
        const auto victim = static_cast<pid_t>(pid);
        // Only the very process that was recorded: a pid given to another process since
        // has another start time.
        if (sameProcess(victim, started)) {
            PlatformLog::info("[CharonProcess] Ending the charon an earlier process left (pid " + std::to_string(pid) + ")");
            ::kill(victim, SIGTERM);
            auto gone = [&](std::chrono::milliseconds limit) {
                const auto deadline = std::chrono::steady_clock::now() + limit;
                while (std::chrono::steady_clock::now() < deadline) {
                    (void)reaped(victim);  // our own child, when this process started it
                    if (!sameProcess(victim, started)) return true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                return false;
            };
            if (!gone(options.stopTimeout)) {
                if (sameProcess(victim, started)) ::kill(victim, SIGKILL);
                (void)gone(std::chrono::seconds(5));
            }
        }
    }
    in.close();
    // A charon that did not stop left its table's routes and the rules that lead to it (its
    // TUN device went with it). The table is ours alone.
    const auto table = std::to_string(options.routingTable);
    const PolicyRules rules(options.networkNamespace);
    for (const auto& [family, name] : {std::pair{AF_INET, "-4"}, std::pair{AF_INET6, "-6"}}) {
        runIp(options.networkNamespace, {name, "route", "flush", "table", table});
        for (int i = 0; i < 8 && rules.remove({family, options.routingTable, std::nullopt, std::nullopt}) == 0; ++i) {
        }
    }
    std::error_code ec;
    fs::remove(record, ec);
}

void CharonProcess::takeOwnRule() {
    if (ownRuleTaken_) return;
    const PolicyRules rules(options_.networkNamespace);
    for (int family : {AF_INET, AF_INET6}) {
        rules.remove({family, options_.routingTable, options_.routingRulePriority, std::nullopt});
    }
    ownRuleTaken_ = true;
}

void CharonProcess::routeTrafficOf(uid_t uid) {
    if (routedUser_ == uid) return;
    // charon's own rule and an earlier user's go first. The table holds no route yet, so
    // nothing went by them.
    takeOwnRule();
    unrouteTraffic();
    const PolicyRules rules(options_.networkNamespace);
    if (const int error = rules.add({AF_INET, options_.routingTable, options_.routingRulePriority, uid}); error != 0) {
        throw CharonError(CharonError::Code::startFailed, "cannot route uid " + std::to_string(uid) +
                                                              "'s traffic to the tunnel: " + std::strerror(error));
    }
    routedUser_ = uid;
    // A machine without IPv6 has no IPv6 rules to make; its IPv4 tunnel still works.
    if (rules.add({AF_INET6, options_.routingTable, options_.routingRulePriority, uid}) != 0) {
        PlatformLog::info("[CharonProcess] No IPv6 rule for uid " + std::to_string(uid) + "'s traffic to the tunnel");
    }
}

void CharonProcess::unrouteTraffic() {
    if (!routedUser_) return;
    const PolicyRules rules(options_.networkNamespace);
    for (int family : {AF_INET, AF_INET6}) {
        rules.remove({family, options_.routingTable, options_.routingRulePriority, *routedUser_});
    }
    routedUser_.reset();
}

bool CharonProcess::isRunning() {
    if (pid_ <= 0) return false;
    if (reaped(pid_)) {
        pid_ = -1;
        return false;
    }
    return true;
}

void CharonProcess::stop() {
    // The user's rule goes with the tunnel's charon (also when that one ended by itself).
    unrouteTraffic();
    if (pid_ <= 0) return;
    std::error_code ec;
    if (reaped(pid_)) {
        // It ended by itself: what it left, if anything, goes.
        pid_ = -1;
        clearLeftovers(options_);
        return;
    }
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + options_.stopTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (reaped(pid_)) {
            pid_ = -1;
            fs::remove(ownerRecord(), ec);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    PlatformLog::error("[CharonProcess] charon did not stop in time, killing it");
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    // Killed, it had no time to take its rules away.
    clearLeftovers(options_);
}

} // namespace platform
