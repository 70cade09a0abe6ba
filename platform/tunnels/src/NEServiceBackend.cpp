/*
 * Runs a tunnel by asking the tunnel service for it and turning the service's events into statuses
 * for the sink. A start registers an observer, sends the request and learns its session number
 * from the answer; events are then matched against that number. All statuses after that go through
 * one gate, which lets a single disconnected pass and nothing behind it. One backend therefore
 * serves one start.
 */
#include "platform/tunnels/NEServiceBackend.h"

#include "platform/tunnels/ErrorObjectJSON.h"
#include "platform/tunnels/NEIKEv2Backend.h"
#include "platform/tunnels/NETunnelServiceError.h"
#include "platform/tunnels/NEVPNProtocolIKEv2.h"

namespace platform {

NEServiceBackend::NEServiceBackend(std::shared_ptr<NETunnelServiceClient> service) : service_(std::move(service)) {}

NEServiceBackend::~NEServiceBackend() {
    std::optional<std::uint64_t> observer;
    {
        std::lock_guard lock(mutex_);
        observer = observer_;
        // Cleared under the lock; the observer is removed after it, so the client's lock is not
        // taken inside this one.
        sink_ = nullptr;
    }
    if (observer) service_->unobserve(*observer);
}

void NEServiceBackend::check(const NEVPNProfile& profile) {
    // What can be known on this side is checked before anything is announced: an IKEv2
    // profile's password must be in the member's keychain.
    if (profile.protocolConfiguration && profile.protocolConfiguration->kind() == NEVPNProtocol::Kind::ikev2) {
        (void)NEIKEv2Backend::passwordFor(profile);
    }
}

void NEServiceBackend::start(const NEVPNProfile& profile, StatusSink sink) {
    nlohmann::json params{{"identifier", profile.identifier}};
    try {
        if (profile.protocolConfiguration && profile.protocolConfiguration->kind() == NEVPNProtocol::Kind::ikev2) {
            params["password"] = NEIKEv2Backend::passwordFor(profile);
            if (auto root = NEIKEv2Backend::trustedRoot()) params["trustedRoot"] = std::string(root->begin(), root->end());
        }
    } catch (const std::exception&) {
        // Nothing has been sent or observed yet, so a missing password ends the start here,
        // through the sink rather than as an exception.
        if (sink) sink(NEVPNStatus::disconnected, ErrorObject::from(std::current_exception()));
        return;
    }
    // The client keeps the handlers below; a strong pointer in them would keep this backend alive
    // as long as they wait.
    std::weak_ptr<NEServiceBackend> weak = weak_from_this();
    {
        std::lock_guard lock(mutex_);
        identifier_ = profile.identifier;
        sink_ = std::move(sink);
    }
    // Observed before the request goes out, so that an event close behind the answer already finds
    // its handler.
    auto token = service_->observe(profile.identifier, [weak](const nlohmann::json& event) {
        if (auto self = weak.lock()) self->event(event);
    });
    {
        std::lock_guard lock(mutex_);
        observer_ = token;
    }
    service_->requestAsync("startTunnel", std::move(params), [weak](std::optional<nlohmann::json> reply) {
        auto self = weak.lock();
        if (!self) return;
        if (!reply) {
            // Told apart from a tunnel that failed: no profile and no gateway fares better now.
            self->report(NEVPNStatus::disconnected,
                         ErrorObject{NETunnelServiceErrorDomain, static_cast<long>(NETunnelServiceError::unreachable),
                                     "The tunnel service cannot be reached."});
        } else if (auto error = ErrorObjectJSON::decodeMember(*reply)) {
            self->report(NEVPNStatus::disconnected, std::move(error));
        } else {
            std::lock_guard lock(self->mutex_);
            // Until this is set, events that carry a session number are dropped.
            self->session_ = reply->value("session", std::uint64_t{0});
        }
    });
}

// Only asks for the end. When the service answers, whatever it says, the disconnected status is
// left to an event; this reports it only when no reply comes.
void NEServiceBackend::stop() {
    std::string identifier;
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        identifier = identifier_;
    }
    std::weak_ptr<NEServiceBackend> weak = weak_from_this();
    service_->requestAsync("stopTunnel", nlohmann::json{{"identifier", identifier}},
                           [weak](const std::optional<nlohmann::json>& reply) {
                               // Without the service there is no tunnel left to wait for.
                               if (reply) return;
                               if (auto self = weak.lock()) self->report(NEVPNStatus::disconnected, std::nullopt);
                           });
}

std::optional<std::string> NEServiceBackend::virtualAddress() const {
    std::lock_guard lock(mutex_);
    return virtualAddress_;
}

void NEServiceBackend::event(const nlohmann::json& event) {
    {
        // The service answers the start before the tunnel reports anything, on the same
        // link: an event of another session is an earlier start's late word.
        std::lock_guard lock(mutex_);
        // With session 7 stored, an event of session 7 passes and one of session 6 is dropped. An
        // event without a number passes in either case: the client makes such a one itself when
        // the link ends.
        if (!session_ || event.value("session", std::uint64_t{0}) != *session_) {
            if (event.value("session", std::uint64_t{0}) != 0) return;
        }
    }
    const int raw = event.value("status", 0);
    // The number comes from outside, so its range is checked before the cast to the enum.
    if (raw < static_cast<int>(NEVPNStatus::invalid) || raw > static_cast<int>(NEVPNStatus::disconnecting)) return;
    const auto status = static_cast<NEVPNStatus>(raw);
    {
        std::lock_guard lock(mutex_);
        // Updated before the report, so a sink that asks for the address on connected gets the new
        // one. Reasserting leaves it as it is.
        if (status == NEVPNStatus::connected && event.contains("virtualAddress") && event["virtualAddress"].is_string()) {
            virtualAddress_ = event["virtualAddress"].get<std::string>();
        } else if (status == NEVPNStatus::disconnected) {
            virtualAddress_.reset();
        }
    }
    // The connection announces connecting and disconnecting itself.
    if (status == NEVPNStatus::connected || status == NEVPNStatus::reasserting || status == NEVPNStatus::disconnected) {
        report(status, ErrorObjectJSON::decodeMember(event));
    }
}

// The first disconnected wins. When the link drops, a waiting request and the client's own event
// can both report the end; the second finds finished_ set and returns.
void NEServiceBackend::report(NEVPNStatus status, std::optional<ErrorObject> error) {
    StatusSink sink;
    std::optional<std::uint64_t> observer;
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        if (status == NEVPNStatus::disconnected) {
            finished_ = true;
            observer = observer_;
            observer_.reset();
        }
        sink = sink_;
    }
    // The client may have copied the handler already and still call it after this; finished_ then
    // stops it.
    if (observer) service_->unobserve(*observer);
    if (sink) sink(status, std::move(error));
}

} // namespace platform
