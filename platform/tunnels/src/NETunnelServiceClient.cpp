/*
 * Keeps one link to the tunnel service's socket for all requests and observers of this client. A
 * request opens the link when there is none or the last one ended. Each link has its own table of
 * waiting replies, so its end fails just the requests sent over it. Status messages go to the
 * observers of their identifier, and when the link in use ends, every observer gets a disconnected
 * event made here.
 */
#include "platform/tunnels/NETunnelServiceClient.h"

#include "platform/tunnels/NEVPNError.h"
#include "platform/tunnels/NEVPNStatus.h"
#include "platform/base/PlatformLog.h"

#include <condition_variable>
#include <cstdlib>
#include <vector>

namespace platform {

std::filesystem::path NETunnelServiceClient::defaultSocketPath() {
    // A variable that is set but empty counts as unset.
    if (const char* configured = std::getenv(socketVariable); configured && *configured) return configured;
    return installedSocket;
}

std::shared_ptr<NETunnelServiceClient> NETunnelServiceClient::make(std::filesystem::path socketPath) {
    // Owned by a shared_ptr from the start, as link() needs weak_from_this for its handlers.
    return std::shared_ptr<NETunnelServiceClient>(new NETunnelServiceClient(std::move(socketPath)));
}

NETunnelServiceClient::NETunnelServiceClient(std::filesystem::path socketPath) : path_(std::move(socketPath)) {}

NETunnelServiceClient::~NETunnelServiceClient() {
    IpcConnectionPtr link;
    {
        std::lock_guard lock(mutex_);
        link = std::move(link_);
    }
    if (link) {
        link->setInterruptionHandler(nullptr);
        link->setInvalidationHandler(nullptr);
        link->invalidate();
    }
}

NETunnelServiceClient::Link NETunnelServiceClient::link() {
    // A connection that failed goes only once the lock is released: its end runs on the
    // connection's own queue and takes the lock (linkEnded), and a connection going waits
    // for its queue; gone under the lock, each waited for the other and the caller (the
    // program's launch, on the main thread) stood still.
    IpcConnectionPtr failed;
    // Declared after failed, so on return the lock is released before that connection is
    // destroyed.
    std::lock_guard lock(mutex_);
    // The link is handed out with its own table, so a request never registers in the table of
    // another link.
    if (link_ && link_->isValid()) return {link_, pending_, std::nullopt};
    auto link = IpcConnection::connectTo(path_);
    auto pending = std::make_shared<PendingReplies>();
    std::weak_ptr<NETunnelServiceClient> weak = weak_from_this();
    // The raw pointer only tells linkEnded which link this was and is not followed. The weak one
    // keeps the link from owning itself through its own handlers.
    const IpcConnection* raw = link.get();
    std::weak_ptr<IpcConnection> weakLink = link;
    link->setMessageHandler([weak](const std::string& method, const nlohmann::json& params, IpcConnection::Reply) {
        if (method != "tunnelStatus") return;
        if (auto self = weak.lock()) self->deliver(params);
    });
    // Serves both interruption and invalidation and may run twice: the second time the table is
    // empty and link_ no longer points to this link, so nobody is told again.
    auto ended = [weak, raw, weakLink, pending] {
        auto ending = weakLink.lock();
        failPending(*pending, ending ? ending->refusal() : std::nullopt);
        if (auto self = weak.lock()) self->linkEnded(raw);
    };
    link->setInterruptionHandler(ended);
    link->setInvalidationHandler(ended);
    link->resume();
    auto peer = link->peerCredentials();
    if (!link->isValid() || !peer) {
        auto refusal = link->refusal();
        if (refusal) {
            PlatformLog::error("[NETunnelService] The tunnel service at " + path_.string() + " refused the link: " + *refusal);
        } else {
            PlatformLog::error("[NETunnelService] The tunnel service cannot be reached at " + path_.string());
        }
        link->invalidate();
        failed = std::move(link);
        return {nullptr, nullptr, std::move(refusal)};
    }
    // Another user's program listening on the path must never be taken for the service.
    if (peer->uid != 0) {
        PlatformLog::error("[NETunnelService] The process at " + path_.string() + " is not root's; not using it");
        link->setInvalidationHandler(nullptr);
        link->invalidate();
        failed = std::move(link);
        return {nullptr, nullptr, std::nullopt};
    }
    // Set only after the checks above. The end of a link that failed them does not match link_, so
    // observers hear nothing of the attempt.
    link_ = link;
    pending_ = pending;
    return {link, pending, std::nullopt};
}

// Has the shape of an error answer from the service, so callers decode a refusal like any other
// error.
nlohmann::json NETunnelServiceClient::refusedReply(const std::string& reason) {
    return {{"error",
             {{"domain", NEVPNErrorDomain},
              {"code", static_cast<long>(NEVPNError::connectionFailed)},
              {"message", "The tunnel service refused the connection: " + reason}}}};
}

void NETunnelServiceClient::failPending(PendingReplies& pending, std::optional<std::string> refusal) {
    std::map<std::uint64_t, ReplyHandler> waiting;
    {
        std::lock_guard lock(pending.mutex);
        // Set under the same lock that empties the table: a request is either in the table and
        // answered below, or comes later, sees ended and is answered by requestAsync.
        pending.ended = true;
        if (refusal) pending.refusal = refusal;
        waiting.swap(pending.handlers);
    }
    if (refusal) PlatformLog::error("[NETunnelService] The tunnel service refused the link: " + *refusal);
    for (auto& [id, handler] : waiting) {
        if (refusal) handler(refusedReply(*refusal));
        else handler(std::nullopt);
    }
}

// The handler gets the service's reply, a refusal shaped as an error, or nullopt when the link is
// missing or ends. Without a link it runs before this call returns, so the caller must not hold a
// lock that the handler takes.
void NETunnelServiceClient::requestAsync(const std::string& method, nlohmann::json params, ReplyHandler handler) {
    auto [link, table, refusal] = this->link();
    if (!link) {
        if (refusal) handler(refusedReply(*refusal));
        else handler(std::nullopt);
        return;
    }
    std::uint64_t id = 0;
    {
        std::lock_guard lock(table->mutex);
        // The link can end between link() and this point; a handler added now would wait in a
        // table that nobody empties any more.
        if (table->ended) {
            if (table->refusal) handler(refusedReply(*table->refusal));
            else handler(std::nullopt);
            return;
        }
        id = table->next++;
        // Registered before the send, as the reply may arrive before sendWithReply returns.
        table->handlers[id] = std::move(handler);
    }
    link->sendWithReply(method, std::move(params), [table = table, id](const nlohmann::json& reply) {
        NETunnelServiceClient::ReplyHandler target;
        {
            std::lock_guard lock(table->mutex);
            auto it = table->handlers.find(id);
            // The link's end took the handler first. Whichever side removes it from the table
            // calls it, so it runs once.
            if (it == table->handlers.end()) return;
            target = std::move(it->second);
            table->handlers.erase(it);
        }
        target(reply);
    });
}

// Blocks the caller for up to replyWait. Nullopt means no link, a link that ended or no answer in
// time; a refusal comes back as an error reply.
std::optional<nlohmann::json> NETunnelServiceClient::request(const std::string& method, nlohmann::json params) {
    struct Answer {
        std::mutex mutex;
        std::condition_variable arrived;
        bool done = false;
        std::optional<nlohmann::json> reply;
    };
    // Shared with the handler, because a reply after the timeout still writes here when this call
    // has long returned.
    auto answer = std::make_shared<Answer>();
    requestAsync(method, std::move(params), [answer](std::optional<nlohmann::json> reply) {
        std::lock_guard lock(answer->mutex);
        answer->reply = std::move(reply);
        answer->done = true;
        answer->arrived.notify_all();
    });
    std::unique_lock lock(answer->mutex);
    // The predicate also covers an answer that came before the wait began, as it does when there
    // is no link.
    if (!answer->arrived.wait_for(lock, replyWait, [&] { return answer->done; })) {
        PlatformLog::error("[NETunnelService] The tunnel service did not answer " + method + " in time");
        return std::nullopt;
    }
    return answer->reply;
}

// Opens no link: events arrive only once a request has opened one. Several observers may share an
// identifier, each with its own token.
std::uint64_t NETunnelServiceClient::observe(const std::string& identifier, EventHandler handler) {
    std::lock_guard lock(mutex_);
    const auto token = nextToken_++;
    observers_[token] = Observer{identifier, std::move(handler)};
    return token;
}

// An event being delivered may already have copied the handler, which can then still run after
// this returns.
void NETunnelServiceClient::unobserve(std::uint64_t token) {
    std::lock_guard lock(mutex_);
    observers_.erase(token);
}

void NETunnelServiceClient::deliver(const nlohmann::json& event) {
    if (!event.is_object() || !event.contains("identifier") || !event["identifier"].is_string()) return;
    const auto identifier = event["identifier"].get<std::string>();
    // Copied so that the handlers run unlocked; they may call unobserve, which takes the same
    // mutex.
    std::vector<EventHandler> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [token, observer] : observers_) {
            if (observer.identifier == identifier) targets.push_back(observer.handler);
        }
    }
    for (const auto& target : targets) target(event);
}

void NETunnelServiceClient::linkEnded(const IpcConnection* ended) {
    std::vector<std::pair<std::string, EventHandler>> targets;
    IpcConnectionPtr link;
    {
        std::lock_guard lock(mutex_);
        // Only the link in use counts. If a new link has replaced the one that ended, link stays
        // empty and the observers, now served by the new one, are left alone.
        if (link_.get() == ended) link = std::move(link_);
        for (const auto& [token, observer] : observers_) targets.emplace_back(observer.identifier, observer.handler);
    }
    if (!link) return;
    // Tunnels of this process end with the link: the service stops them when we go.
    for (const auto& [identifier, handler] : targets) {
        // Carries no session number, which is how NEServiceBackend accepts it whatever session it
        // has stored.
        handler(nlohmann::json{{"identifier", identifier},
                               {"status", static_cast<int>(NEVPNStatus::disconnected)},
                               {"error",
                                {{"domain", NEVPNErrorDomain},
                                 {"code", static_cast<long>(NEVPNError::connectionFailed)},
                                 {"message", "The tunnel service stopped."}}}});
    }
}

} // namespace platform
