/*
 * Keeps one link to the helper for its callers, opens it on demand and installs the helper at most
 * once when nobody listens on its socket. connect() queues a completion, openConnection() reports
 * an outcome, firstAttempt() turns that into a proxy, an installation or a failure, and finish()
 * answers the callers who wait. When an established link ends, linkLost() starts a timed check
 * that links again without installing. The link's handlers hop to the serial queue before they
 * change the connector's state.
 */
#include "AlwaysOnVPNHelper/HelperConnector.h"

#include "AlwaysOnVPNHelper/AlwaysOnVPNHelperPackage.h"
#include "AlwaysOnVPNHelper/HelperConnectionWire.h"

#include "platform/system/DaemonInstaller.h"

#include <atomic>
#include <cstring>

namespace alwayson {

namespace {
// A constant without a destructor: the connection's handlers log from its queue's thread,
// which may still run while the program's static objects are destroyed at exit.
constexpr char tag[] = "[HelperConnector] ";
} // namespace

// connect() and the timers use shared_from_this() and weak_from_this(), which work only on an
// object that a shared_ptr already owns, so instances are made here.
std::shared_ptr<HelperConnector> HelperConnector::make(std::filesystem::path socketPath,
                                                       std::shared_ptr<HelperInstallerProtocol> installer,
                                                       std::weak_ptr<AppConnection> app, std::chrono::milliseconds answerTimeout,
                                                       uid_t peerUser, std::chrono::milliseconds returnCheckInterval) {
    return std::shared_ptr<HelperConnector>(new HelperConnector(std::move(socketPath), std::move(installer), std::move(app),
                                                                answerTimeout, peerUser, returnCheckInterval));
}

HelperConnector::HelperConnector(std::filesystem::path socketPath, std::shared_ptr<HelperInstallerProtocol> installer,
                                 std::weak_ptr<AppConnection> app, std::chrono::milliseconds answerTimeout, uid_t peerUser,
                                 std::chrono::milliseconds returnCheckInterval)
    : socketPath_(std::move(socketPath)), helperInstaller_(std::move(installer)), app_(std::move(app)),
      answerTimeout_(answerTimeout), peerUser_(peerUser), returnCheckInterval_(returnCheckInterval),
      queue_(platform::DispatchQueue::makeSerial(AlwaysOnVPNHelperPackage::helperMachServiceName() + ".Connector")) {}

bool HelperConnector::listenerPresent() const {
    // Someone listens on the socket: the helper is installed and running. A missing
    // file or a refused connect means it is absent.
    return platform::DaemonInstaller::listenerPresent(socketPath_);
}

void HelperConnector::connect(std::function<void(std::shared_ptr<HelperConnection>)> completion) {
    auto self = shared_from_this();
    // The serial queue lets a burst of requests share one attempt: the first sets connecting_, and
    // those that follow while it runs only add their completion.
    queue_->async([self, completion = std::move(completion)]() mutable {
        self->waiting_.push_back(std::move(completion));
        if (self->connecting_) return;  // joins the connect that runs
        self->connecting_ = true;
        std::weak_ptr<HelperConnector> weak = self;
        self->openConnection([weak](Outcome outcome, std::optional<std::string> version) {
            if (auto s = weak.lock()) s->firstAttempt(outcome, std::move(version));
        });
    });
}

// Ends the attempt for the callers that joined it: they all receive the same proxy, or null on
// failure. A connect() made from inside a completion is queued, so it finds connecting_ false and
// begins a new attempt.
void HelperConnector::finish(std::shared_ptr<HelperConnection> proxy) {
    auto waiting = std::move(waiting_);
    waiting_.clear();
    connecting_ = false;
    for (auto& completion : waiting) completion(proxy);
}

void HelperConnector::firstAttempt(Outcome outcome, std::optional<std::string> version) {
    if (outcome == Outcome::answered) {
        AlwaysOnVPNHelperPackage::info(std::string(tag) + "Starting Helper service: v" + version.value_or(""));
        finish(serviceProxy_);
        return;
    }
    if (outcome == Outcome::forbidden) {
        // Installing cannot help (the helper runs) and would only bring up the
        // administrator's prompt; the member's next session can.
        if (!forbiddenReported_) {
            // Once set, the flag stays set: three requests in a row give three null completions,
            // but one log line and one notice to the application.
            forbiddenReported_ = true;
            AlwaysOnVPNHelperPackage::error(std::string(tag) + "This session may not reach the helper: its user is not in the helper's "
                                                  "group in this session; log out and in again");
            if (auto app = app_.lock()) app->helperNotPermitted();
        }
        finish(nullptr);
        return;
    }
    // Refused covers a link that ended, ran out of time or was served by another user before the
    // helper was accepted. Something did listen on the socket, so an installation is not
    // attempted.
    if (outcome == Outcome::refused) {
        if (!refusalLogged_) {
            refusalLogged_ = true;
            AlwaysOnVPNHelperPackage::error(std::string(tag) + "Helper refused the connection: this user is not allowed to use it");
        }
        finish(nullptr);
        return;
    }
    if (installedThisRun_) {
        AlwaysOnVPNHelperPackage::error(std::string(tag) + "Helper service is not running; it was installed once already in this run");
        finish(nullptr);
        return;
    }
    AlwaysOnVPNHelperPackage::info(std::string(tag) + "Installing Helper service...");
    // Drops what is left of an earlier link together with its handlers, so that its end cannot be
    // taken for the end of the new one.
    invalidate();
    // Set before install() runs and whatever its result, so a failed installation is not repeated
    // by the next request.
    installedThisRun_ = true;
    // install() runs synchronously on the serial queue, so requests made meanwhile wait behind it.
    // They join the attempt below if it succeeds and start one of their own if it fails.
    if (!helperInstaller_->install()) {
        AlwaysOnVPNHelperPackage::error(std::string(tag) + "Helper service installation failed");
        finish(nullptr);
        return;
    }
    AlwaysOnVPNHelperPackage::info(std::string(tag) + "Helper service installed successfully");
    std::weak_ptr<HelperConnector> weak = weak_from_this();
    openConnection([weak](Outcome after, std::optional<std::string> afterVersion) {
        auto self = weak.lock();
        if (!self) return;
        // After an installation, any outcome but answered ends the attempt with null; this
        // follow-up does not go back to firstAttempt().
        if (after != Outcome::answered) {
            AlwaysOnVPNHelperPackage::error(std::string(tag) + "Failed to start Helper service");
            self->finish(nullptr);
            return;
        }
        AlwaysOnVPNHelperPackage::info(std::string(tag) + "Starting Helper service after installation: v" + afterVersion.value_or(""));
        self->finish(self->serviceProxy_);
    });
}

void HelperConnector::openConnection(FollowUp followUp) {
    // A stored version stands for a live link: it is set once the helper has answered and cleared
    // by linkLost() and invalidate(). Here, and for absent and forbidden, followUp runs inside
    // this call; the other outcomes reach it later through the queue.
    if (helperVersion_) {
        AlwaysOnVPNHelperPackage::info(std::string(tag) + "Helper (" + *helperVersion_ +
                                       ") is already running. Won't attempt to create XPC connection again.");
        followUp(Outcome::answered, helperVersion_);
        return;
    }
    // Probing the socket first separates absent, which may lead to an installation, from
    // forbidden, which must not. Once a link is attempted, its failures count as refused.
    switch (platform::DaemonInstaller::reach(socketPath_)) {
    case platform::DaemonInstaller::Reach::listening: break;
    case platform::DaemonInstaller::Reach::absent: followUp(Outcome::absent, std::nullopt); return;
    case platform::DaemonInstaller::Reach::forbidden: followUp(Outcome::forbidden, std::nullopt); return;
    }
    auto connection = platform::IpcConnection::connectTo(socketPath_);
    auto proxy = std::make_shared<HelperConnection>(connection);
    // Both members are set before the version arrives, so a non-null serviceProxy_ alone does not
    // mean a working link. Callers get it only after the outcome answered.
    connection_ = connection;
    serviceProxy_ = proxy;

    // Exactly one of the version reply, the link's end and the time limit decides.
    auto decided = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<HelperConnector> weak = weak_from_this();
    auto decide = [weak, decided, followUp](Outcome outcome, std::optional<std::string> version) {
        // exchange() returns the old value: the first event gets false and goes on, and a later
        // one, such as the invalidation that follows a refusal, gets true and stops.
        if (decided->exchange(true)) return;
        auto self = weak.lock();
        if (!self) return;
        // followUp changes the connector's state, so it is posted to the serial queue instead of
        // running on the thread that delivered the event.
        self->queue_->async([followUp, outcome, version] { followUp(outcome, version); });
    };

    std::weak_ptr<AppConnection> app = app_;
    connection->setMessageHandler([app](const std::string& method, const nlohmann::json& params,
                                        const platform::IpcConnection::Reply& reply) {
        if (method == wire::killSwitchStatusUpdated) {
            if (auto a = app.lock()) a->killSwitchStatusUpdated(params.value("status", nlohmann::json::object()));
        }
        // Other methods are ignored but still answered with an empty object, so a sender that
        // wants a reply is not left waiting.
        if (reply) reply(nlohmann::json::object());
    });
    std::weak_ptr<HelperConnection> weakProxy = proxy;
    // failPending() completes the version request with nullopt, which its callback ignores, and
    // decide() then settles the attempt. The proxy is held weakly because it refers to the very
    // link that owns this handler; a strong pointer could keep both alive.
    connection->setInterruptionHandler([decide, weakProxy] {
        AlwaysOnVPNHelperPackage::info(std::string(tag) + "Interruption handler called.");
        if (auto p = weakProxy.lock()) p->failPending();
        AlwaysOnVPNHelperPackage::info(std::string(tag) + "Helper refused to create connection.");
        decide(Outcome::refused, std::nullopt);
    });
    connection->setInvalidationHandler([decide, weakProxy] {
        AlwaysOnVPNHelperPackage::info(std::string(tag) + "Helper connection invalidation handler called.");
        if (auto p = weakProxy.lock()) p->failPending();
        decide(Outcome::refused, std::nullopt);
    });
    connection->resume();

    std::weak_ptr<platform::IpcConnection> weakConnection = connection;
    proxy->helperVersion([weak, decide, decided, weakConnection, weakProxy](std::optional<std::string> version) {
        if (!version) return;  // the link ended; its handler decides
        auto self = weak.lock();
        if (!self || decided->load()) return;
        auto link = weakConnection.lock();
        auto peer = link ? link->peerCredentials() : std::nullopt;
        // The uid comes from the link's peer credentials, not from the reply, and unreadable
        // credentials count as a mismatch: uid 1000 where 0 is expected is refused. No caller has
        // received this proxy yet, so no kill switch request has gone out on it.
        if (!peer || peer->uid != self->peerUser_) {
            AlwaysOnVPNHelperPackage::error(std::string(tag) + "The helper's socket is served by another user (uid " +
                                            (peer ? std::to_string(peer->uid) : std::string("unknown")) + "); not used");
            decide(Outcome::refused, std::nullopt);
            if (link) link->invalidate();
            return;
        }
        AlwaysOnVPNHelperPackage::info(std::string(tag) + "Helper version: " + *version + ".");
        // Queued before decide() queues followUp, so on the serial queue the version and the
        // lasting link handlers are in place before a caller receives the proxy.
        self->queue_->async([weak, version, weakConnection, weakProxy] {
            auto s = weak.lock();
            if (!s) return;
            s->helperVersion_ = version;
            if (auto c = weakConnection.lock()) {
                // From now on the link's end means: the helper went away; open a fresh
                // link next time, and meanwhile tell the application and watch for it.
                auto clear = [weak, weakProxy] {
                    if (auto p = weakProxy.lock()) p->failPending();
                    if (auto x = weak.lock()) x->queue_->async([weak] {
                            if (auto y = weak.lock()) y->linkLost();
                        });
                };
                c->setInvalidationHandler(clear);
                c->setInterruptionHandler(clear);
            }
            // Set by linkLost(): the first link after a loss asks for the status once, whether a
            // request or the return check opened it.
            if (s->statusStale_) {
                s->statusStale_ = false;
                if (auto p = weakProxy.lock()) s->reportStatus(p);
            }
        });
        decide(Outcome::answered, version);
    });
    // A helper that neither answers nor closes is given up after the time limit.
    queue_->asyncAfter(answerTimeout_, [decided, weakConnection] {
        if (decided->load()) return;
        if (auto c = weakConnection.lock()) c->invalidate();
    });
}

void HelperConnector::linkLost() {
    // With the version gone, the next openConnection() makes a new link instead of handing out the
    // dead one.
    helperVersion_.reset();
    statusStale_ = true;
    AlwaysOnVPNHelperPackage::info(std::string(tag) + "Helper connection lost; watching for the helper to come back");
    if (auto app = app_.lock()) app->helperConnectionLost();
    // Keeps a single chain of timers: a second loss during a watch renews the marks above but does
    // not start another chain.
    if (watchingForReturn_) return;
    watchingForReturn_ = true;
    scheduleReturnCheck();
}

void HelperConnector::scheduleReturnCheck() {
    std::weak_ptr<HelperConnector> weak = weak_from_this();
    // Each timer fires once, and checkReturn() arms the next one, so the watch ends simply by not
    // scheduling again.
    queue_->asyncAfter(returnCheckInterval_, [weak] {
        if (auto self = weak.lock()) self->checkReturn();
    });
}

void HelperConnector::checkReturn() {
    // A request already linked again (and fetched the status), or nobody listens for it.
    if (helperVersion_ || !statusStale_ || app_.expired()) {
        watchingForReturn_ = false;
        return;
    }
    // An attempt already running is left to finish. Until somebody listens, the watch costs one
    // probe of the socket per interval.
    if (connecting_ || !listenerPresent()) {
        scheduleReturnCheck();
        return;
    }
    // The helper listens again: link to it without ever installing. Requests made
    // meanwhile join this attempt.
    connecting_ = true;
    std::weak_ptr<HelperConnector> weak = weak_from_this();
    openConnection([weak](Outcome outcome, std::optional<std::string> version) {
        auto self = weak.lock();
        if (!self) return;
        if (outcome == Outcome::answered) {
            AlwaysOnVPNHelperPackage::info(std::string(tag) + "Helper (" + version.value_or("") + ") is back");
            self->watchingForReturn_ = false;
            self->finish(self->serviceProxy_);
            return;
        }
        // Requests that joined this attempt get null as well; they do not lead to an installation,
        // because the outcome does not pass through firstAttempt().
        self->finish(nullptr);
        // Gone again before it answered: keep watching. One that answers but refuses this
        // link is not asked again and again; the next request tries afresh.
        if (outcome == Outcome::absent) self->scheduleReturnCheck();
        else self->watchingForReturn_ = false;
    });
}

void HelperConnector::reportStatus(const std::shared_ptr<HelperConnection>& proxy) {
    // The helper pushes its status only while the kill switch is on: ask once, so an
    // application that lost the link learns an off switch too.
    std::weak_ptr<AppConnection> app = app_;
    proxy->getKillSwitchStatus([app](std::optional<nlohmann::json> status) {
        if (!status) return;
        if (auto a = app.lock()) a->killSwitchStatusUpdated(*status);
    });
}

// The handlers come off before the link is closed, so a deliberate close does not run linkLost(),
// which would report a loss and start a watch. With them gone, nothing else would complete the
// open requests, hence the direct failPending().
void HelperConnector::invalidate() {
    AlwaysOnVPNHelperPackage::debug(std::string(tag) + "Invalidating Helper connection");
    helperVersion_.reset();
    if (connection_) {
        connection_->setInvalidationHandler(nullptr);
        connection_->setInterruptionHandler(nullptr);
        connection_->invalidate();
    }
    if (serviceProxy_) serviceProxy_->failPending();
    connection_.reset();
}

} // namespace alwayson
