#include "platform/tunnels/IKEv2Tunnel.h"

#include "platform/base/PlatformLog.h"
#include "platform/base/SignalStack.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace platform {

namespace {
using Tree = ViciMessage::Tree;
using namespace std::chrono_literals;

constexpr auto kInitiateTimeout = 30s;

bool succeeded(const Tree& reply) { return reply.value("success", "") == "yes"; }

std::string errmsg(const Tree& reply) { return reply.value("errmsg", std::string("charon refused the request")); }

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// How far charon's log file reaches now (where the lines of an attempt begin).
std::uintmax_t logEnd(const std::filesystem::path& file) {
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    return ec ? 0 : size;
}

// charon's log lines from that point on (bounded): what it said about an attempt.
std::vector<std::string> logLinesFrom(const std::filesystem::path& file, std::uintmax_t from) {
    constexpr std::uintmax_t kMaxBytes = 256 * 1024;
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    if (!in) return lines;
    in.seekg(static_cast<std::streamoff>(from));
    std::string line;
    std::uintmax_t read = 0;
    while (read < kMaxBytes && std::getline(in, line)) {
        read += line.size() + 1;
        lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace

// Debug lines with the time each step of a connect took (where a connect's time goes).
// They are written once the connect has ended: a log line on the way would make the
// connect wait for the log (whose file other threads write at that moment too).
namespace {
// What tells one EAP identity and secret from another without keeping the secret: a
// BLAKE2b digest under a key made once per process, so the digest says nothing outside it.
std::string secretDigest(const std::string& username, const std::string& password) {
    static const auto key = [] {
        std::array<unsigned char, crypto_generichash_KEYBYTES> k{};
        if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
        randombytes_buf(k.data(), k.size());
        return k;
    }();
    crypto_generichash_state state;
    crypto_generichash_init(&state, key.data(), key.size(), crypto_generichash_BYTES);
    const uint64_t length = username.size();  // the split between the two is part of the input
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(&length), sizeof length);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(username.data()), username.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(password.data()), password.size());
    std::string digest(crypto_generichash_BYTES, '\0');
    crypto_generichash_final(&state, reinterpret_cast<unsigned char*>(digest.data()), digest.size());
    return digest;
}
} // namespace

class IKEv2Tunnel::StepTimer {
public:
    void step(const char* what) {
        auto now = std::chrono::steady_clock::now();
        steps_.push_back(std::string("[IKEv2Tunnel] step ") + what + " " + milliseconds(now - last_) + " ms (" +
                         milliseconds(now - start_) + " ms)");
        last_ = now;
    }
    void report() {
        if (steps_.empty()) return;
        // Where the steps began on the monotonic clock, to line them up with other programs'.
        char origin[96];
        std::snprintf(origin, sizeof origin, "[IKEv2Tunnel] steps of a start asked for at monotonic %.6f s",
                      std::chrono::duration<double>(start_.time_since_epoch()).count());
        PlatformLog::debug(origin);
        for (const auto& line : steps_) PlatformLog::debug(line);
        steps_.clear();
    }

private:
    static std::string milliseconds(std::chrono::steady_clock::duration d) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", std::chrono::duration<double, std::milli>(d).count());
        return text;
    }
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_ = start_;
    std::vector<std::string> steps_;
};

IKEv2Tunnel::IKEv2Tunnel(CharonProcess::Options options) : charon_(std::move(options)) {}

IKEv2Tunnel::~IKEv2Tunnel() { shutdown(); }

void IKEv2Tunnel::setObserver(Observer observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

IKEv2Tunnel::Status IKEv2Tunnel::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

std::optional<std::string> IKEv2Tunnel::virtualAddress() const {
    std::lock_guard lock(mutex_);
    return virtualAddress_;
}

IKEv2Tunnel::Dns IKEv2Tunnel::dns() const {
    std::lock_guard lock(mutex_);
    return dns_;
}

void IKEv2Tunnel::publish(Update update) {
    std::lock_guard serial(publishMutex_);
    deliver(update);
}

void IKEv2Tunnel::deliver(const Update& update) {
    Observer observer;
    {
        std::lock_guard lock(mutex_);
        status_ = update.status;
        virtualAddress_ = update.virtualAddress;
        dns_ = update.status == Status::connected ? update.dns : Dns{};
        observer = observer_;
    }
    if (observer) observer(update);
}

IKEv2Tunnel::Failure IKEv2Tunnel::classify(const std::vector<std::string>& logLines, const std::string& error) {
    // Identity problems first: a gateway we do not trust also ends in an authentication failure.
    for (const auto& line : logLines) {
        if (contains(line, "no trusted") || contains(line, "constraint check failed") ||
            contains(line, "no issuer certificate found") || contains(line, "certificate validation failed") ||
            contains(line, "does not match")) {
            return Failure::unknownServerIdentity;
        }
    }
    for (const auto& line : logLines) {
        if (contains(line, "EAP-MS-CHAPv2 failed") || contains(line, "received EAP_FAILURE") ||
            contains(line, "EAP method EAP_MSCHAPV2 failed")) {
            return Failure::wrongPassword;
        }
    }
    for (const auto& line : logLines) {
        if (contains(line, "giving up after") || contains(line, "peer not responding")) return Failure::noAnswer;
    }
    if (contains(error, "peer not responding")) return Failure::noAnswer;
    // A gateway that refuses us before it has proven its own identity did not accept the
    // identity we asked for; after it has, the refusal is about our credentials.
    bool gatewayAuthenticated = false;
    for (const auto& line : logLines) {
        if (contains(line, "authentication of '") && contains(line, "successful") && !contains(line, "(myself)")) {
            gatewayAuthenticated = true;
        }
        if (contains(line, "AUTHENTICATION_FAILED")) {
            return gatewayAuthenticated ? Failure::wrongPassword : Failure::unknownServerIdentity;
        }
    }
    return Failure::other;
}

bool IKEv2Tunnel::secretWasMissing(const std::vector<std::string>& logLines) {
    return std::any_of(logLines.begin(), logLines.end(),
                       [](const std::string& line) { return contains(line, "no EAP key found"); });
}

std::optional<std::string> IKEv2Tunnel::establishedAssociation(const std::vector<std::string>& logLines) {
    const std::string prefix = std::string("IKE_SA ") + kConnectionName + "[";
    for (const auto& line : logLines) {
        auto at = line.find(prefix);
        if (at == std::string::npos) continue;
        auto begin = at + prefix.size();
        auto end = line.find("] established", begin);
        if (end == std::string::npos || end == begin) continue;
        auto id = line.substr(begin, end - begin);
        if (std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) return id;
    }
    return std::nullopt;
}

std::optional<std::string> IKEv2Tunnel::installedVirtualAddress(const std::vector<std::string>& logLines) {
    static const std::string prefix = "installing new virtual IP ";
    for (const auto& line : logLines) {
        if (line.rfind(prefix, 0) != 0) continue;
        auto address = line.substr(prefix.size());
        unsigned char buffer[sizeof(in6_addr)];
        if (::inet_pton(AF_INET, address.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, address.c_str(), buffer) == 1) {
            return address;
        }
    }
    return std::nullopt;
}

std::vector<std::string> IKEv2Tunnel::givenDnsServers(const std::vector<std::string>& logLines) {
    // The resolve plugin's line for each server it takes: "installing DNS server <address> to
    // <file>" (or "via resolvconf" where that program is installed).
    static const std::string marker = "installing DNS server ";
    constexpr std::size_t kMostServers = 8;
    std::vector<std::string> servers;
    for (const auto& line : logLines) {
        const auto at = line.find(marker);
        if (at == std::string::npos) continue;
        const auto start = at + marker.size();
        const auto end = line.find(' ', start);
        if (end == std::string::npos) continue;
        const auto rest = line.substr(end);
        if (rest.rfind(" to ", 0) != 0 && rest.rfind(" via ", 0) != 0) continue;
        auto address = line.substr(start, end - start);
        unsigned char buffer[sizeof(in6_addr)];
        if (::inet_pton(AF_INET, address.c_str(), buffer) != 1 && ::inet_pton(AF_INET6, address.c_str(), buffer) != 1) continue;
        if (std::find(servers.begin(), servers.end(), address) != servers.end()) continue;
        servers.push_back(std::move(address));
        if (servers.size() == kMostServers) break;
    }
    return servers;
}

namespace {
// An address in network byte order with its family's length (4 or 16); none when it is none.
std::optional<std::vector<unsigned char>> addressBytes(const std::string& text) {
    unsigned char buffer[sizeof(in6_addr)];
    if (::inet_pton(AF_INET, text.c_str(), buffer) == 1) return std::vector<unsigned char>(buffer, buffer + 4);
    if (::inet_pton(AF_INET6, text.c_str(), buffer) == 1) return std::vector<unsigned char>(buffer, buffer + 16);
    return std::nullopt;
}

bool insideSelector(const std::vector<unsigned char>& address, const std::string& selector) {
    const auto slash = selector.find('/');
    const auto network = addressBytes(selector.substr(0, slash));
    if (!network || network->size() != address.size()) return false;
    int prefix = static_cast<int>(address.size() * 8);
    if (slash != std::string::npos) {
        const auto digits = selector.substr(slash + 1);
        if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
        prefix = std::stoi(digits);
        if (prefix > static_cast<int>(address.size() * 8)) return false;
    }
    for (std::size_t i = 0; prefix > 0; ++i, prefix -= 8) {
        const unsigned mask = prefix >= 8 ? 0xffu : (0xffu << (8 - prefix)) & 0xffu;
        if ((address[i] & mask) != ((*network)[i] & mask)) return false;
    }
    return true;
}
} // namespace

std::vector<std::string> IKEv2Tunnel::carriedBy(const std::vector<std::string>& servers,
                                                const std::vector<std::string>& remoteSelectors) {
    std::vector<std::string> carried;
    for (const auto& server : servers) {
        const auto address = addressBytes(server);
        if (!address) continue;
        if (std::any_of(remoteSelectors.begin(), remoteSelectors.end(),
                        [&](const std::string& selector) { return insideSelector(*address, selector); })) {
            carried.push_back(server);
        }
    }
    return carried;
}

Tree IKEv2Tunnel::connectionFor(const Configuration& c, const std::string& name) {
    Tree local = {{"auth", "eap-mschapv2"},
                  {"id", c.localIdentifier.value_or(c.username)},
                  {"eap_id", c.username}};
    Tree remote = {{"auth", "pubkey"}, {"id", c.remoteIdentifier.empty() ? c.serverAddress : c.remoteIdentifier}};
    Tree child = {{"remote_ts", c.remoteTrafficSelectors},
                  {"esp_proposals", Tree::array({c.espProposal})},
                  {"start_action", "none"}};
    Tree connection = {{"version", "2"},
                       {"encap", "yes"},
                       {"remote_addrs", Tree::array({c.serverAddress})},
                       {"proposals", Tree::array({c.ikeProposal})},
                       {"rekey_time", std::to_string(c.ikeLifetimeMinutes) + "m"},
                       {"vips", Tree::array({"0.0.0.0"})},
                       {"local-1", local},
                       {"remote-1", remote},
                       {"children", Tree{{name, child}}}};
    return Tree{{name, connection}};
}

void IKEv2Tunnel::start(const Configuration& configuration) {
    std::lock_guard operation(operationMutex_);
    StepTimer timer;
    stopLocked(false);
    // A charon on its way for this connect is waited for here, not raced by the worker.
    joinAhead();
    timer.step("previous tunnel stopped");
    uint64_t generation = ++generation_;
    worker_ = platform::SignalStack::thread([this, configuration, generation, timer] { run(configuration, generation, timer); });
}

bool IKEv2Tunnel::publishIf(uint64_t generation, Update update) {
    std::lock_guard serial(publishMutex_);
    if (generation != generation_) return false;
    deliver(update);
    return true;
}

ViciClient* IKEv2Tunnel::prepareCharon(uint64_t generation, uid_t owner) {
    bool fresh = false;
    Opened opened;
    {
        std::lock_guard lock(charonMutex_);
        // A stop or shutdown meanwhile: charon is not started again for a connect that is over.
        if (generation != generation_) return nullptr;
        charon_.start();
        pid_t pid = charon_.pid();
        if (opened_.charon == pid) opened = std::move(opened_);
        opened_ = Opened{};
        // Its tunnel device comes back for this connect, before anything can route to it. One
        // that cannot have its name back (another device took it meanwhile) would leave charon
        // without its device: a fresh charon serves instead.
        if (opened.charon == pid && opened.idleDevice && !opened.idleDevice->restore(true)) {
            PlatformLog::error("[IKEv2Tunnel] charon's tunnel device " + opened.idleDevice->name() +
                               " could not be brought back; starting another charon");
            stopCharonLocked();
            opened = Opened{};
            charon_.start();
            pid = charon_.pid();
        }
        // Claimed for this connect in the same step (endAhead leaves a claimed charon alone).
        std::lock_guard lock2(mutex_);
        if (loaded_.charon != pid) {
            // A charon just started, or started ahead, holds nothing of ours but what was
            // loaded into it ahead of this connect.
            loaded_ = Loaded{};
            loaded_.charon = pid;
            loaded_.known = true;
            if (opened.charon == pid) {
                loaded_.trustedRoot = opened.trustedRoot;
                loaded_.connection = opened.connection;
                loaded_.secret = opened.secret;
                loaded_.secretDigest = opened.secretDigest;
            }
            fresh = true;
        }
    }
    if (fresh || !secrets_ || !secrets_->isConnected()) {
        secrets_.reset();
        if (opened.secrets && opened.secrets->isConnected()) {
            secrets_ = std::move(opened.secrets);
        } else {
            auto secrets = std::make_unique<ViciClient>(charon_.controlSocket().string());
            secrets->connect(10s);
            secrets_ = std::move(secrets);
        }
    }
    if (fresh || !control_ || !control_->isConnected()) {
        control_.reset();
        control_ = opened.control && opened.control->isConnected() ? std::move(opened.control) : openControl(10s);
    }
    if (fresh || !watching_) {
        startWatcher(opened.events && opened.events->isConnected() ? std::move(opened.events) : nullptr);
    }
    {
        // Only the owner's traffic may enter the tunnel: another user's, root's included, never
        // goes where this member's profile chose. charon answers now, so the rule it made for
        // everyone as it started is there to be replaced; the tunnel, and any route, comes later.
        std::lock_guard lock(charonMutex_);
        if (generation != generation_ || !charon_.isRunning()) return nullptr;
        charon_.routeTrafficOf(owner);
    }
    return control_.get();
}

std::unique_ptr<ViciClient> IKEv2Tunnel::openControl(std::chrono::milliseconds timeout) const {
    auto control = std::make_unique<ViciClient>(charon_.controlSocket().string());
    control->connect(timeout);
    // The association that came up, with the address it installed, before the initiate's
    // answer. Not charon's log lines of the attempt ("control-log"): each one is a message
    // charon's working thread hands over while it negotiates, which measurably slows the
    // initiate; why one failed is read from charon's own log file instead.
    control->registerEvent("child-updown", timeout);
    control->registerEvent("list-sa", timeout);
    return control;
}

void IKEv2Tunnel::stopCharonLocked() {
    charon_.stop();
    opened_ = Opened{};
}

std::optional<IKEv2Tunnel::Refusal> IKEv2Tunnel::bringHoldings(ViciClient& control, const Configuration& configuration,
                                                              Holdings& held, const std::function<void()>& record,
                                                              StepTimer* timer) {
    auto step = [timer](const char* what) {
        if (timer) timer->step(what);
    };
    if (held.trustedRoot != configuration.trustedRoot) {
        if (held.trustedRoot) {
            // Another root must not stay trusted beside this one: all credentials go first.
            auto cleared = control.request("clear-creds", nullptr, 10s);
            if (!succeeded(cleared)) return Refusal{"clear-creds", std::move(cleared)};
            held.trustedRoot.reset();
            held.credentialsCleared = true;
            record();
        }
        auto reply = control.request("load-cert", {{"type", "X509"}, {"flag", "CA"}, {"data", configuration.trustedRoot}}, 10s);
        if (!succeeded(reply)) return Refusal{"load-cert", std::move(reply)};
        held.trustedRoot = configuration.trustedRoot;
        record();
        step("load-cert");
    }
    const Tree definition = connectionFor(configuration, kConnectionName);
    const std::string connection = definition.dump();
    if (held.connection != connection) {
        // Not known while charon loads it: a refusal may leave the old one or none.
        held.connection.reset();
        record();
        auto reply = control.request("load-conn", definition, 10s);
        if (!succeeded(reply)) return Refusal{"load-conn", std::move(reply)};
        held.connection = connection;
        record();
        step("load-conn");
    }
    return std::nullopt;
}

bool IKEv2Tunnel::load(ViciClient& control, const Configuration& configuration, uint64_t generation, StepTimer& timer) {
    Loaded held;
    {
        std::lock_guard lock(mutex_);
        held = loaded_;
    }
    auto refused = [&](const Refusal& refusal) {
        PlatformLog::error("[IKEv2Tunnel] charon refused " + refusal.command + ": " + errmsg(refusal.reply));
        {
            std::lock_guard lock(mutex_);
            loaded_.known = false;  // cleared and loaded again from scratch next time
        }
        publishIf(generation, Update{Status::disconnected, Failure::other, errmsg(refusal.reply)});
        return false;
    };
    if (!held.known) {
        // Whatever an earlier connect may have left behind goes first (there may be no
        // connection to unload; the credentials must go).
        control.request("unload-conn", {{"name", kConnectionName}}, 10s);
        auto cleared = control.request("clear-creds", nullptr, 10s);
        if (!succeeded(cleared)) return refused(Refusal{"clear-creds", std::move(cleared)});
        {
            std::lock_guard lock(mutex_);
            loaded_.known = true;
            loaded_.trustedRoot.reset();
            loaded_.connection.reset();
            loaded_.secret = false;
            loaded_.secretDigest.reset();
        }
        held = Loaded{};
        timer.step("unload-conn, clear-creds");
    }
    Holdings holdings{held.trustedRoot, held.connection};
    // What charon confirmed is recorded at once: a refusal later on leaves the record true.
    auto record = [&] {
        std::lock_guard lock(mutex_);
        loaded_.trustedRoot = holdings.trustedRoot;
        loaded_.connection = holdings.connection;
        if (holdings.credentialsCleared) {
            loaded_.secret = false;
            loaded_.secretDigest.reset();
        }
    };
    if (auto refusal = bringHoldings(control, configuration, holdings, record, &timer)) return refused(*refusal);
    return true;
}

void IKEv2Tunnel::forgetLoaded() {
    std::lock_guard lock(mutex_);
    Loaded unknown;
    unknown.charon = loaded_.charon;  // the same charon, whose holdings are not known any more
    unknown.secret = true;            // so the next stop takes it out in any case
    loaded_ = unknown;
}

void IKEv2Tunnel::forgetSecret(ViciClient& control) {
    bool secret = false;
    {
        std::lock_guard lock(mutex_);
        secret = loaded_.secret;
    }
    if (!secret) return;
    if (succeeded(control.request("unload-shared", {{"id", kSecretName}}, 5s))) {
        std::lock_guard lock(mutex_);
        loaded_.secret = false;
        loaded_.secretDigest.reset();
        return;
    }
    control.request("clear-creds", nullptr, 5s);
    std::lock_guard lock(mutex_);
    loaded_.secret = false;
    loaded_.secretDigest.reset();
    loaded_.trustedRoot.reset();
}

void IKEv2Tunnel::endCharonIfIdle(uint64_t generation) {
    if (!charon_.options().endsWithTunnel) return;
    {
        std::lock_guard lock(charonMutex_);
        if (generation != generation_ || status() == Status::connected) return;
        stopCharonLocked();
    }
    // What the next connect finds is a fresh charon that holds nothing of ours.
    {
        std::lock_guard lock(mutex_);
        loaded_ = Loaded{};
    }
    if (aheadWanted_) launchAhead(generation);
}

void IKEv2Tunnel::launchAhead(uint64_t generation, std::optional<Configuration> load) {
    std::lock_guard lock(aheadMutex_);
    // One thread at most does this work, whatever the pace of the calls: a call while it works
    // leaves its request as the next one, in place of any that waited, and the caller never
    // waits for a charon's start.
    if (!load && aheadNext_ && aheadNext_->generation == generation) load = std::move(aheadNext_->load);
    aheadNext_ = AheadRequest{generation, std::move(load)};
    runAheadLocked();
}

void IKEv2Tunnel::runAheadLocked() {
    if (aheadBusy_ || aheadJoiners_ > 0 || !aheadNext_) return;
    if (aheadNext_->generation != generation_ || !aheadWanted_) {
        aheadNext_.reset();  // a connect, stop or shutdown has moved on: no thread for it
        return;
    }
    aheadBusy_ = true;
    // One that ended (it cleared aheadBusy_ as its last step under aheadMutex_) is collected.
    if (ahead_.joinable()) ahead_.join();
    ahead_ = platform::SignalStack::thread([this] {
        for (;;) {
            AheadRequest request;
            {
                std::lock_guard next(aheadMutex_);
                // joinAhead waits for the request at hand, not for those that keep coming.
                if (!aheadNext_ || aheadJoiners_ > 0) {
                    aheadBusy_ = false;
                    return;
                }
                request = std::move(*aheadNext_);
                aheadNext_.reset();
            }
            std::lock_guard charon(charonMutex_);
            // A connect, stop or shutdown came meanwhile: that one decides whether charon runs.
            // Nor is one started once nobody is left who could connect.
            if (request.generation == generation_ && aheadWanted_) openAheadLocked(request.load);
            if (request.load) request.load->password.assign(request.load->password.size(), '\0');
        }
    });
}

void IKEv2Tunnel::openAheadLocked(const std::optional<Configuration>& load) {
    {
        // A charon a connect has claimed, or one that carries a tunnel, is that connect's.
        std::lock_guard lock(mutex_);
        if (status_ != Status::disconnected || (loaded_.charon != -1 && loaded_.charon == charon_.pid())) return;
    }
    try {
        charon_.start();
    } catch (const CharonError& e) {
        // The next connect tries again, and reports it.
        PlatformLog::info(std::string("[IKEv2Tunnel] charon was not started ahead: ") + e.what());
        return;
    }
    const pid_t pid = charon_.pid();
    try {
        // The connect's own connections, opened and registered while nobody waits.
        if (opened_.charon != pid || !opened_.control || !opened_.control->isConnected()) {
            Opened opened;
            opened.charon = pid;
            opened.secrets = std::make_unique<ViciClient>(charon_.controlSocket().string());
            opened.secrets->connect(10s);
            opened.control = openControl(10s);
            opened.events = openEvents(10s);
            // Nothing is connected: its tunnel device (userspace ESP) shows no VPN link meanwhile.
            if (charon_.espMode() == CharonProcess::EspMode::userspace) {
                if (auto device = IdleTunnelDevice::heldBy(pid)) opened.idleDevice = IdleTunnelDevice::setAside(*device);
            }
            opened_ = std::move(opened);
        }
        // charon answers: the rule it made for everyone's traffic goes now, not on a connect's
        // time (each rule is a run of ip).
        charon_.takeOwnRule();
        if (!load) return;
        Holdings holdings{opened_.trustedRoot, opened_.connection};
        auto record = [&] {
            opened_.trustedRoot = holdings.trustedRoot;
            opened_.connection = holdings.connection;
            // Another root clears every credential in charon, a secret loaded ahead with them.
            if (holdings.credentialsCleared) {
                opened_.secret = false;
                opened_.secretDigest.reset();
            }
        };
        if (auto refusal = bringHoldings(*opened_.control, *load, holdings, record, nullptr)) {
            throw ViciError("charon refused " + refusal->command + ": " + errmsg(refusal->reply));
        }
        // The member's secret, while the program checks the gateway: charon gives it to no
        // one before a connect's initiate, and a connect of another identity or password
        // loads its own in its place.
        if (!load->password.empty()) {
            const std::string digest = secretDigest(load->username, load->password);
            if (opened_.secretDigest != digest) {
                opened_.secret = true;
                opened_.secretDigest.reset();
                const Tree reply =
                    opened_.secrets->request("load-shared", {{"id", kSecretName}, {"type", "EAP"}, {"data", load->password},
                                                             {"owners", Tree::array({load->username})}},
                                             10s);
                if (!succeeded(reply)) throw ViciError("charon refused load-shared: " + errmsg(reply));
                opened_.secretDigest = digest;
            }
        }
        // A connect is on its way: its tunnel device is back while the member's program still
        // checks the gateway, not on the connect's own time.
        if (opened_.idleDevice && !opened_.idleDevice->restore(true)) {
            throw ViciError("charon's tunnel device " + opened_.idleDevice->name() + " could not be brought back");
        }
        // And the table takes the traffic of the member who announced it (it holds no route
        // until a tunnel is up); a connect of another member routes theirs in its place.
        if (load->owner) charon_.routeTrafficOf(*load->owner);
    } catch (const CharonError& e) {
        // The connect routes the traffic itself, and says what is wrong.
        PlatformLog::info(std::string("[IKEv2Tunnel] the traffic was not routed ahead: ") + e.what());
    } catch (const ViciError& e) {
        // What this charon holds is not known: it ends, and the connect starts a fresh one,
        // which also says what was wrong.
        PlatformLog::info(std::string("[IKEv2Tunnel] charon was not made ready ahead: ") + e.what());
        stopCharonLocked();
    }
}

void IKEv2Tunnel::loadAhead(Configuration configuration) {
    if (!charon_.options().startsAhead) return;
    aheadWanted_ = true;
    launchAhead(generation_, std::move(configuration));
}

void IKEv2Tunnel::joinAhead() {
    std::thread ahead;
    {
        std::lock_guard lock(aheadMutex_);
        ++aheadJoiners_;
        ahead = std::move(ahead_);
    }
    if (ahead.joinable()) ahead.join();
    std::lock_guard lock(aheadMutex_);
    --aheadJoiners_;
    // What came meanwhile runs now (once no one waits); it is dropped there if a connect or
    // stop has moved on.
    runAheadLocked();
}

// Neither takes operationMutex_: a start or stop holds it while it reports to an observer,
// which may be waiting for whoever calls these. The checks under charonMutex_ are what keep
// a connect's charon.
void IKEv2Tunnel::prepareAhead() {
    if (!charon_.options().startsAhead) return;
    aheadWanted_ = true;
    launchAhead(generation_);
}

void IKEv2Tunnel::endAhead() {
    aheadWanted_ = false;
    joinAhead();
    std::lock_guard lock(charonMutex_);
    {
        std::lock_guard inner(mutex_);
        // A connect that has claimed charon, or a tunnel that is up, keeps it.
        if (status_ != Status::disconnected || loaded_.charon != -1) return;
    }
    stopCharonLocked();
}

void IKEv2Tunnel::run(Configuration configuration, uint64_t generation, StepTimer timer) {
    struct Report {
        StepTimer& timer;
        ~Report() { timer.report(); }
    } report{timer};
    // A connect that ends without a tunnel up leaves no charon behind when it should not.
    struct EndIfIdle {
        IKEv2Tunnel& tunnel;
        uint64_t generation;
        ~EndIfIdle() { tunnel.endCharonIfIdle(generation); }
    } endIfIdle{*this, generation};
    timer.step("worker started");
    if (!publishIf(generation, Update{Status::connecting})) return;
    std::optional<std::string> vip;
    std::optional<std::string> sa;
    // The control connection outlives this connect: its handler must not outlive `vip`, `sa`.
    struct HandlerReset {
        std::unique_ptr<ViciClient>& control;
        ~HandlerReset() {
            if (control) control->setEventHandler(nullptr);
        }
    } handlerReset{control_};
    try {
        ViciClient* ready = prepareCharon(generation, configuration.owner.value_or(::getuid()));
        if (!ready) return;
        ViciClient& control = *ready;
        timer.step("charon ready");
        // Our association as charon lists it: its unique id and the address it installed.
        bool listed = false;
        // The traffic the tunnel carries, as the gateway narrowed it.
        std::vector<std::string> remoteSelectors;
        auto takeListing = [&vip, &sa, &listed, &remoteSelectors](const Tree& message) {
            if (!message.contains(kConnectionName)) return;
            listed = true;
            const auto& entry = message[kConnectionName];
            if (entry.contains("uniqueid")) sa = entry.value("uniqueid", "");
            if (entry.contains("child-sas") && entry["child-sas"].is_object()) {
                for (const auto& [name, child] : entry["child-sas"].items()) {
                    if (!child.is_object() || !child.contains("remote-ts") || !child["remote-ts"].is_array()) continue;
                    for (const auto& selector : child["remote-ts"]) {
                        if (selector.is_string() && remoteSelectors.size() < 64) remoteSelectors.push_back(selector.get<std::string>());
                    }
                }
            }
            if (entry.contains("local-vips") && entry["local-vips"].is_array() && !entry["local-vips"].empty() &&
                entry["local-vips"][0].is_string()) {
                vip = entry["local-vips"][0].get<std::string>();
            }
        };
        control.setEventHandler([takeListing](const std::string& name, const Tree& message) {
            if (name == "child-updown" && message.contains("up")) takeListing(message);
        });
        ViciClient& secrets = *secrets_;
        if (!load(control, configuration, generation, timer)) {
            configuration.password.assign(configuration.password.size(), '\0');
            forgetSecret(control);
            return;
        }
        if (generation != generation_) {
            configuration.password.assign(configuration.password.size(), '\0');
            return;
        }

        // The secret charon holds from a connect that went well stays for the next one and is
        // compared by digest: the same identity and secret are not sent again. A new one goes
        // on the second connection, before the initiate, so charon reads it first; charon asks
        // for it only once the gateway has answered twice, long after it is in.
        const std::string digest = secretDigest(configuration.username, configuration.password);
        bool sendSecret = true;
        {
            std::lock_guard lock(mutex_);
            sendSecret = !(loaded_.secret && loaded_.secretDigest == digest);
            if (sendSecret) {
                loaded_.secret = true;
                loaded_.secretDigest.reset();
            }
        }
        if (sendSecret) {
            secrets.sendRequest("load-shared", {{"id", kSecretName}, {"type", "EAP"}, {"data", configuration.password},
                                                {"owners", Tree::array({configuration.username})}});
        }
        configuration.password.assign(configuration.password.size(), '\0');
        const auto logFile = charon_.logFile();
        auto logStart = logEnd(logFile);
        auto initiate = [&] {
            vip.reset();
            sa.reset();
            listed = false;
            remoteSelectors.clear();
            control.sendRequest("initiate",
                                {{"child", kConnectionName}, {"ike", kConnectionName},
                                 {"timeout", std::to_string(std::chrono::milliseconds(kInitiateTimeout).count())},
                                 {"loglevel", "1"}});
        };
        initiate();
        timer.step(sendSecret ? "secret and initiate sent" : "initiate sent (secret held)");
        const Tree secretReply = sendSecret ? secrets.awaitResponse("load-shared", 10s) : Tree{{"success", "yes"}};
        if (sendSecret) timer.step("load-shared");
        if (!succeeded(secretReply)) {
            PlatformLog::error("[IKEv2Tunnel] charon refused load-shared: " + errmsg(secretReply));
            {
                std::lock_guard lock(mutex_);
                loaded_.known = false;  // cleared and loaded again from scratch next time
            }
            // The initiate that went ahead must not wait for a secret that will not come.
            secrets.request("terminate", {{"ike", kConnectionName}, {"force", "yes"}, {"timeout", "-1"}}, 5s);
            control.awaitResponse("initiate", kInitiateTimeout + 5s);
            forgetSecret(control);
            publishIf(generation, Update{Status::disconnected, Failure::other, errmsg(secretReply)});
            return;
        }
        if (sendSecret) {
            std::lock_guard lock(mutex_);
            loaded_.secretDigest = digest;
        }
        auto reply = control.awaitResponse("initiate", kInitiateTimeout + 5s);
        timer.step("initiate");
        if (!succeeded(reply) && generation == generation_ && secretWasMissing(logLinesFrom(logFile, logStart))) {
            // Only a charon starved of time reads the secret after the gateway asked for it;
            // the secret is in now, so one more attempt decides.
            PlatformLog::info("[IKEv2Tunnel] charon had not read the secret in time; initiating again");
            control.request("terminate", {{"ike", kConnectionName}, {"force", "yes"}, {"timeout", "-1"}}, 5s);
            logStart = logEnd(logFile);
            initiate();
            reply = control.awaitResponse("initiate", kInitiateTimeout + 5s);
            timer.step("initiate again");
        }
        if (!succeeded(reply)) {
            if (generation != generation_) return;
            auto failure = classify(logLinesFrom(logFile, logStart), errmsg(reply));
            PlatformLog::error("[IKEv2Tunnel] Connection failed: " + errmsg(reply));
            control.request("terminate", {{"ike", kConnectionName}, {"force", "yes"}, {"timeout", "-1"}}, 5s);
            forgetSecret(control);
            publishIf(generation, Update{Status::disconnected, failure, errmsg(reply)});
            return;
        }
        // charon announces the association from the thread that negotiated it, while the
        // initiate's answer comes from another: the announcement may come just after it.
        if (!listed) control.awaitEvents([&listed] { return listed; }, 1s);
        timer.step("association announced");
        if (!vip || !sa) {
            // Not in the event: charon's list of the association says. Without "noblock":
            // right after the initiate the association may still be busy in charon, and a
            // listing that skips busy ones would leave the tunnel without its address.
            control.setEventHandler([takeListing](const std::string& name, const Tree& message) {
                if (name == "list-sa") takeListing(message);
            });
            control.request("list-sas", {{"ike", kConnectionName}}, 10s);
            timer.step("association listed");
        }
        {
            std::lock_guard lock(mutex_);
            currentSa_ = sa;
        }
        Update connected{Status::connected, Failure::none, {}, vip};
        connected.dns = dnsOf(givenDnsServers(logLinesFrom(logFile, logStart)), remoteSelectors);
        timer.step("DNS servers read");
        if (!publishIf(generation, std::move(connected))) {
            // Stopped while the tunnel came up: it must not stay up behind the stop.
            control.request("terminate", {{"ike", kConnectionName}, {"force", "yes"}, {"timeout", "-1"}}, 5s);
            return;
        }
        timer.step("connected published");
    } catch (const CharonError& e) {
        PlatformLog::error(std::string("[IKEv2Tunnel] Cannot start charon: ") + e.what());
        publishIf(generation, Update{Status::disconnected,
                                     e.code() == CharonError::Code::missing ? Failure::charonMissing : Failure::other,
                                     e.what()});
    } catch (const ViciError& e) {
        // What charon holds is not known any more: the next connect clears and loads all again.
        control_.reset();
        secrets_.reset();
        forgetLoaded();
        if (generation != generation_) return;
        PlatformLog::error(std::string("[IKEv2Tunnel] Lost charon's control socket: ") + e.what());
        publishIf(generation, Update{Status::disconnected, Failure::other, e.what()});
    }
}

IKEv2Tunnel::Dns IKEv2Tunnel::dnsOf(const std::vector<std::string>& given, const std::vector<std::string>& remoteSelectors) {
    Dns dns;
    dns.servers = carriedBy(given, remoteSelectors);
    for (const auto& server : given) {
        if (std::find(dns.servers.begin(), dns.servers.end(), server) == dns.servers.end()) {
            PlatformLog::error("[IKEv2Tunnel] The gateway's DNS server " + server +
                               " lies outside what the tunnel carries; it is not used");
        }
    }
    dns.routesAllTraffic = std::find(remoteSelectors.begin(), remoteSelectors.end(), "0.0.0.0/0") != remoteSelectors.end();
    if (dns.servers.empty()) return dns;
    std::lock_guard lock(charonMutex_);
    if (charon_.espMode() == CharonProcess::EspMode::userspace) {
        if (auto device = IdleTunnelDevice::heldBy(charon_.pid())) dns.device = *device;
    }
    return dns;
}

std::shared_ptr<ViciClient> IKEv2Tunnel::openEvents(std::chrono::milliseconds timeout) {
    auto events = std::make_shared<ViciClient>(charon_.controlSocket().string());
    events->connect(timeout);
    events->setEventHandler([this](const std::string& name, const Tree& message) {
        if (name == "ike-updown") onIkeUpDown(message);
    });
    events->registerEvent("ike-updown", timeout);
    return events;
}

void IKEv2Tunnel::startWatcher(std::shared_ptr<ViciClient> events) {
    stopWatcher();
    if (!events) events = openEvents(5s);
    {
        std::lock_guard lock(mutex_);
        events_ = events;
    }
    watching_ = true;
    eventThread_ = platform::SignalStack::thread([this, events] { watchEvents(events); });
}

void IKEv2Tunnel::stopWatcher() {
    std::shared_ptr<ViciClient> events;
    {
        std::lock_guard lock(mutex_);
        events = std::move(events_);
    }
    if (events) events->interrupt();  // wakes the watcher at once; the socket goes with the client
    if (eventThread_.joinable()) eventThread_.join();
    watching_ = false;
}

void IKEv2Tunnel::watchEvents(std::shared_ptr<ViciClient> events) {
    // Sleeps until charon says something; ends when the connection does: charon went, or
    // stopWatcher() interrupted it.
    while (events->pollEvents(ViciClient::kForever)) {
    }
    watching_ = false;
}

void IKEv2Tunnel::onIkeUpDown(const Tree& message) {
    // "up" is present only when an association came up; its absence means it went down.
    if (message.contains("up") || !message.contains(kConnectionName)) return;
    const auto& sa = message[kConnectionName];
    const std::string id = sa.contains("uniqueid") ? sa.value("uniqueid", "") : std::string();
    {
        std::lock_guard lock(mutex_);
        // Only the association of the tunnel that is up: one of an earlier connect that
        // goes down late says nothing about this one.
        if (status_ != Status::connected || !currentSa_ || *currentSa_ != id) return;
    }
    const uint64_t generation = generation_;
    if (publishIf(generation, Update{Status::disconnected, Failure::other, "the gateway closed the tunnel"})) {
        endCharonIfIdle(generation);
    }
}

void IKEv2Tunnel::stop() {
    std::lock_guard operation(operationMutex_);
    stopLocked();
}

void IKEv2Tunnel::stopLocked(bool startAhead) {
    ++generation_;
    const bool wasUp = status() != Status::disconnected;
    bool running = false;
    {
        std::lock_guard lock(charonMutex_);
        running = charon_.isRunning();
    }
    // A worker that has not reported yet may be about to initiate: its association goes too.
    if (running && (wasUp || worker_.joinable())) {
        if (wasUp) publish(Update{Status::disconnecting});
        try {
            // Beside the worker's connection, which may still wait for an initiate this ends.
            ViciClient control(charon_.controlSocket().string());
            control.connect(2s);
            control.request("terminate", {{"ike", kConnectionName}, {"timeout", "3000"}}, 5s);
        } catch (const ViciError&) {
            // charon goes away below in any case
        }
    }
    if (worker_.joinable()) worker_.join();
    {
        std::lock_guard lock(charonMutex_);
        running = charon_.isRunning();
    }
    // A secret charon took and the gateway accepted stays for the next connect; one that may
    // be there but is not known to be that (a connect stopped half-way) goes. Only now no
    // worker can load it again.
    bool secret = false;
    {
        std::lock_guard lock(mutex_);
        secret = loaded_.secret && !loaded_.secretDigest;
    }
    if (running && secret) {
        try {
            if (!control_ || !control_->isConnected()) {
                control_ = std::make_unique<ViciClient>(charon_.controlSocket().string());
                control_->connect(2s);
                control_->registerEvent("child-updown", 5s);
                control_->registerEvent("list-sa", 5s);
            }
            forgetSecret(*control_);
        } catch (const ViciError&) {
            control_.reset();
            forgetLoaded();
        }
    }
    {
        std::lock_guard lock(mutex_);
        currentSa_.reset();
    }
    bool ended = false;
    if (charon_.options().endsWithTunnel) {
        // charon goes with its tunnel, and its device and its table's rule with it, before
        // the tunnel says it is down: whoever looks then finds nothing of it. One started
        // ahead that no connect has used yet stays for the next.
        bool used = false;
        {
            std::lock_guard lock(mutex_);
            used = loaded_.charon != -1;
        }
        if (used) {
            {
                std::lock_guard lock(charonMutex_);
                stopCharonLocked();
            }
            stopWatcher();
            control_.reset();
            secrets_.reset();
            std::lock_guard lock(mutex_);
            loaded_ = Loaded{};
            ended = true;
        }
    }
    if (wasUp) publish(Update{Status::disconnected});
    if (ended && startAhead && aheadWanted_) launchAhead(generation_);
}

void IKEv2Tunnel::shutdown() {
    std::lock_guard operation(operationMutex_);
    ++generation_;
    {
        // Ending charon first also ends an initiate that is still waiting for the gateway.
        std::lock_guard lock(charonMutex_);
        stopCharonLocked();
    }
    stopLocked(false);
    stopWatcher();
    control_.reset();
    secrets_.reset();
    {
        std::lock_guard lock(mutex_);
        loaded_ = Loaded{};
    }
    // One launched meanwhile found the generation moved on and started nothing.
    joinAhead();
}

} // namespace platform
