/*
 * Runs one IKEv2 connection by steering a charon process over its vici control socket. start()
 * hands the work to a worker thread, which loads credentials and connection, initiates it and
 * publishes the outcome, while a second thread watches for the gateway closing the tunnel. Both
 * threads carry the generation number they were started with; stop() and shutdown() raise
 * generation_, so work with an old number can tell that it is no longer wanted. Status, address
 * and observer are shared under mutex_ and change through publish() or setObserver().
 */
#include "platform/IKEv2Tunnel.h"

#include "platform/PlatformLog.h"

#include <algorithm>

namespace platform {

namespace {
using Tree = ViciMessage::Tree;
using namespace std::chrono_literals;

// Sent to charon as "30000" milliseconds. The request itself waits five seconds longer, so
// charon's own refusal with its errmsg can arrive before the client gives up.
constexpr auto kInitiateTimeout = 30s;

// A reply without a success field counts as a failure.
bool succeeded(const Tree& reply) { return reply.value("success", "") == "yes"; }

std::string errmsg(const Tree& reply) { return reply.value("errmsg", std::string("charon refused the request")); }

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }
} // namespace

IKEv2Tunnel::IKEv2Tunnel(CharonProcess::Options options) : charon_(std::move(options)) {}

// Both threads use this object and must be joined before its members go; destroying a joinable
// std::thread would end the program.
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

// publishMutex_ makes observers see updates one at a time and in the order in which the status
// changed. The observer runs without mutex_, so it may call status(). It must not call start() or
// stop(), which publish themselves and join the thread it may be running on.
void IKEv2Tunnel::publish(Update update) {
    std::lock_guard serial(publishMutex_);
    Observer observer;
    {
        std::lock_guard lock(mutex_);
        status_ = update.status;
        virtualAddress_ = update.virtualAddress;
        observer = observer_;
    }
    if (observer) observer(update);
}

// The groups are tried by rank, not by place in the log: a "no trusted" line wins even when
// "EAP-MS-CHAPv2 failed" stands before it. The error text of the reply is looked at after the log
// has named no identity, password or timeout problem.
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
    // The order of lines matters here. "authentication of 'gw' ... successful" followed by
    // AUTHENTICATION_FAILED means a wrong password; the refusal alone means an unknown identity.
    // Lines with "(myself)" report our own side and prove nothing about the gateway.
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

// stop() joins the previous worker first, as assigning to a joinable std::thread would end the
// program. The configuration is copied into the thread, so the caller's may go away. worker_ has
// no lock, so calls to start() and stop() must not overlap.
void IKEv2Tunnel::start(const Configuration& configuration) {
    stop();
    uint64_t generation = ++generation_;
    worker_ = std::thread([this, configuration, generation] { run(configuration, generation); });
}

void IKEv2Tunnel::run(Configuration configuration, uint64_t generation) {
    publish(Update{Status::connecting});
    try {
        charon_.start();
    } catch (const CharonError& e) {
        PlatformLog::error(std::string("[IKEv2Tunnel] Cannot start charon: ") + e.what());
        publish(Update{Status::disconnected, e.code() == CharonError::Code::missing ? Failure::charonMissing : Failure::other, e.what()});
        return;
    }
    try {
        ViciClient control(charon_.controlSocket().string());
        control.connect(10s);
        std::vector<std::string> lines;
        control.setEventHandler([&lines](const std::string& name, const Tree& message) {
            if (name == "control-log") lines.push_back(message.value("msg", ""));
        });
        // Leftovers of an earlier connection go first, so that old credentials cannot mix with the
        // new ones. The replies are not checked, as having nothing to unload is no reason to give
        // up.
        control.request("unload-conn", {{"name", kConnectionName}}, 10s);
        control.request("clear-creds", nullptr, 10s);
        for (auto [command, message] : std::vector<std::pair<std::string, Tree>>{
                 {"load-cert", {{"type", "X509"}, {"flag", "CA"}, {"data", configuration.trustedRootPem}}},
                 {"load-shared", {{"id", "velmora-eap"}, {"type", "EAP"}, {"data", configuration.password},
                                  {"owners", Tree::array({configuration.username})}}},
                 {"load-conn", connectionFor(configuration, kConnectionName)}}) {
            // Loading ends at the first refusal, so initiate is not reached with a half-loaded
            // setup.
            auto reply = control.request(command, message, 10s);
            if (!succeeded(reply)) {
                PlatformLog::error("[IKEv2Tunnel] charon refused " + command + ": " + errmsg(reply));
                publish(Update{Status::disconnected, Failure::other, errmsg(reply)});
                return;
            }
        }
        configuration.password.assign(configuration.password.size(), '\0');
        // A changed number means that stop() or shutdown() was called during the loading; the
        // worker then leaves without publishing.
        if (generation != generation_) return;

        // The watcher opens its own control connection, because this one is busy waiting for
        // initiate and closes when run() returns.
        startEventWatcher(generation);
        control.registerEvent("control-log", 10s);
        auto reply = control.request("initiate",
                                     {{"child", kConnectionName}, {"ike", kConnectionName},
                                      {"timeout", std::to_string(std::chrono::milliseconds(kInitiateTimeout).count())},
                                      {"loglevel", "1"}},
                                     kInitiateTimeout + 5s);
        if (generation != generation_) return;
        if (!succeeded(reply)) {
            // Classified before the terminate request, since log lines caused by that request
            // could end up in the same list.
            auto failure = classify(lines, errmsg(reply));
            PlatformLog::error("[IKEv2Tunnel] Connection failed: " + errmsg(reply));
            control.request("terminate", {{"ike", kConnectionName}, {"force", "yes"}, {"timeout", "-1"}}, 5s);
            publish(Update{Status::disconnected, failure, errmsg(reply)});
            return;
        }
        std::optional<std::string> vip;
        // list-sas delivers its associations as list-sa events, not in the reply, so vip is filled
        // while the request below is waiting. If no address is listed it stays empty and the
        // tunnel is still published as connected.
        control.setEventHandler([&vip](const std::string& name, const Tree& message) {
            if (name != "list-sa" || !message.contains(kConnectionName)) return;
            const auto& sa = message[kConnectionName];
            if (sa.contains("local-vips") && sa["local-vips"].is_array() && !sa["local-vips"].empty()) {
                vip = sa["local-vips"][0].get<std::string>();
            }
        });
        control.registerEvent("list-sa", 10s);
        control.request("list-sas", {{"ike", kConnectionName}, {"noblock", "yes"}}, 10s);
        publish(Update{Status::connected, Failure::none, {}, vip});
    } catch (const ViciError& e) {
        // A control socket that breaks after the number has changed belongs to a wanted stop and
        // is not reported as a failure.
        if (generation != generation_) return;
        PlatformLog::error(std::string("[IKEv2Tunnel] Lost charon's control socket: ") + e.what());
        publish(Update{Status::disconnected, Failure::other, e.what()});
    }
}

void IKEv2Tunnel::startEventWatcher(uint64_t generation) {
    stopEventWatcher();
    watching_ = true;
    eventThread_ = std::thread([this, generation] { watchEvents(generation); });
}

// The polling loop looks at watching_ at least every 200 ms, so once it is polling the join takes
// no longer than about that.
void IKEv2Tunnel::stopEventWatcher() {
    watching_ = false;
    if (eventThread_.joinable()) eventThread_.join();
}

void IKEv2Tunnel::watchEvents(uint64_t generation) {
    ViciClient events(charon_.controlSocket().string());
    try {
        events.connect(5s);
        events.setEventHandler([this, generation](const std::string& name, const Tree& message) {
            // Events for other connections or from an older generation are dropped. A loss is
            // published just while the status is connected, so an attempt still under way is left
            // to run() and a wanted disconnect to stop().
            if (name != "ike-updown" || !message.contains(kConnectionName) || generation != generation_) return;
            // "up" is present only when the association came up; its absence means it went down.
            if (!message.contains("up") && status() == Status::connected) {
                publish(Update{Status::disconnected, Failure::other, "the gateway closed the tunnel"});
            }
        });
        events.registerEvent("ike-updown", 5s);
    } catch (const ViciError&) {
        return;
    }
    while (watching_ && events.pollEvents(200ms)) {
    }
}

// Raising the number first makes the worker give up at its next check. wasUp is read before
// anything is published, so stopping an idle tunnel sends the observer nothing.
void IKEv2Tunnel::stop() {
    ++generation_;
    bool wasUp = status() != Status::disconnected;
    if (charon_.isRunning()) {
        if (wasUp) publish(Update{Status::disconnecting});
        try {
            ViciClient control(charon_.controlSocket().string());
            control.connect(2s);
            control.request("terminate", {{"ike", kConnectionName}, {"timeout", "3000"}}, 5s);
            control.request("clear-creds", nullptr, 5s);
        } catch (const ViciError&) {
            // charon goes away below in any case
        }
    }
    // Both threads are joined before the last update, so that neither can publish after
    // "disconnected".
    stopEventWatcher();
    if (worker_.joinable()) worker_.join();
    if (wasUp) publish(Update{Status::disconnected});
}

void IKEv2Tunnel::shutdown() {
    // Raised before charon ends, so that the worker takes the broken control socket for a wanted
    // stop.
    ++generation_;
    // Ending charon first also ends an initiate that is still waiting for the gateway.
    charon_.stop();
    stop();
}

} // namespace platform
