/*
 * Turns each kill switch call into a named message with JSON parameters on an IPC link and hands
 * the answer back as a typed value. The calls all go through request(), which files a failure
 * callback under a fresh id before sending. Whichever comes first, the reply or failPending(),
 * takes that entry out and so decides the outcome. The map and the id counter are guarded by
 * mutex_, which is released before a callback runs.
 */
#include "AlwaysOnVPNHelper/HelperConnection.h"

#include "AlwaysOnVPNHelper/HelperConnectionWire.h"

#include "platform/base/Crypto.h"

namespace alwayson {

void HelperConnection::request(const std::string& method, nlohmann::json params,
                               std::function<void(const nlohmann::json&)> answer, std::function<void()> fail) {
    std::uint64_t id;
    {
        // The entry must be filed before the message goes out, since the reply handler takes a
        // missing id to mean that the call has already failed.
        std::lock_guard lock(mutex_);
        id = ++next_;
        pending_[id] = std::move(fail);
    }
    auto self = shared_from_this();
    connection_->sendWithReply(method, std::move(params), [self, id, answer = std::move(answer)](const nlohmann::json& reply) {
        {
            std::lock_guard lock(self->mutex_);
            // Already failed by the end of the link: the call has completed.
            if (self->pending_.erase(id) == 0) return;
        }
        answer(reply);
    });
    // A link that was already gone never answers: fail at once.
    if (!connection_->isValid()) failPending();
}

void HelperConnection::failPending() {
    std::map<std::uint64_t, std::function<void()>> failed;
    {
        // Swapping the map out under the lock leaves a second call nothing to find, so each
        // failure runs once. The callbacks run unlocked because one of them may call request(),
        // which takes the same mutex.
        std::lock_guard lock(mutex_);
        failed.swap(pending_);
    }
    for (auto& [id, fail] : failed)
        if (fail) fail();
}

namespace {
std::function<void(const nlohmann::json&)> successOf(const std::function<void(bool)>& reply) {
    return [reply](const nlohmann::json& r) {
        // A missing or non-boolean field counts as false: {"success": 1} is reported as a failure.
        auto it = r.find("success");
        reply(it != r.end() && it->is_boolean() && it->get<bool>());
    };
}
} // namespace

void HelperConnection::helperVersion(std::function<void(std::optional<std::string>)> reply) {
    request(
        wire::helperVersion, nlohmann::json::object(),
        [reply](const nlohmann::json& r) {
            auto it = r.find("version");
            if (it != r.end() && it->is_string()) reply(it->get<std::string>());
            else reply(std::nullopt);
        },
        [reply] { reply(std::nullopt); });
}

void HelperConnection::setKillSwitchState(bool isEnabled, std::function<void(bool)> reply) {
    request(wire::setKillSwitchState, {{"isEnabled", isEnabled}}, successOf(reply), [reply] { reply(false); });
}

void HelperConnection::updateKillSwitchAllowed(const std::vector<std::string>& ips, std::function<void(bool)> reply) {
    request(wire::updateKillSwitchAllowed, {{"ips", ips}}, successOf(reply), [reply] { reply(false); });
}

void HelperConnection::pauseKillSwitch(double interval, std::function<void(bool)> reply) {
    request(wire::pauseKillSwitch, {{"interval", interval}}, successOf(reply), [reply] { reply(false); });
}

void HelperConnection::unpauseKillSwitch(std::function<void(bool)> reply) {
    request(wire::unpauseKillSwitch, nlohmann::json::object(), successOf(reply), [reply] { reply(false); });
}

void HelperConnection::getKillSwitchStatus(std::function<void(std::optional<nlohmann::json>)> reply) {
    request(
        wire::getKillSwitchStatus, nlohmann::json::object(),
        [reply](const nlohmann::json& r) {
            // A reply without a status gives an empty object, which KillSwitchStatus reads as
            // unknown; nullopt is kept for a link that ended.
            auto it = r.find("status");
            reply(it != r.end() ? *it : nlohmann::json::object());
        },
        [reply] { reply(std::nullopt); });
}

void HelperConnection::getPredefinedConfigurationData(
    std::function<void(std::optional<std::string>, bool)> reply) {
    // The second argument is true only when the link failed. A reply without usable data gives
    // nullopt with false, so the caller can tell the two apart.
    request(
        wire::getPredefinedConfigurationData, nlohmann::json::object(),
        [reply](const nlohmann::json& r) {
            auto it = r.find("data");
            if (it == r.end() || !it->is_string()) {
                reply(std::nullopt, false);
                return;
            }
            auto bytes = platform::Crypto::base64Decode(it->get<std::string>());
            if (!bytes) {
                reply(std::nullopt, false);
                return;
            }
            reply(std::string(bytes->begin(), bytes->end()), false);
        },
        [reply] { reply(std::nullopt, true); });
}

} // namespace alwayson
