#include "CallerSession.h"

namespace openvpnhelper {

std::int64_t CallerSession::state() {
    auto h = helper_.lock();
    return h ? h->state() : toInt(DriverState::disconnected);
}

std::string CallerSession::connectionIdentifier() {
    auto h = helper_.lock();
    return h ? h->connectionIdentifier() : std::string();
}

void CallerSession::connectionConnectedDate(std::function<void(std::optional<platform::WallTime>)> reply) {
    if (auto h = helper_.lock()) h->connectionConnectedDate(std::move(reply));
}

void CallerSession::helperVersion(std::function<void(std::string)> reply) {
    if (auto h = helper_.lock()) h->helperVersion(std::move(reply));
}

void CallerSession::connect(const std::string& identifier, const std::string& /*resourcesPath*/, const std::string& configPath,
                            const std::vector<std::string>& dns, const std::string& username,
                            const std::optional<std::string>& password, std::function<void(HelperErrorInfo)> reply) {
    auto h = helper_.lock();
    if (!h) return;
    std::shared_ptr<CallerFileReader> reader;
    {
        std::lock_guard lock(mutex_);
        reader = std::move(reader_);
    }
    h->connectAs(caller_, identifier, configPath, dns, username, password, std::move(reply), std::move(reader));
}

void CallerSession::prepareConnect() {
    auto h = helper_.lock();
    if (!h) return;
    h->prepareOpenVPN();
    std::weak_ptr<CallerSession> weak = weak_from_this();
    h->onQueue([weak] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->mutex_);
            if (self->reader_) return;
        }
        auto reader = std::make_shared<CallerFileReader>(self->caller_);
        reader->prepare();
        std::lock_guard lock(self->mutex_);
        if (!self->reader_) self->reader_ = std::move(reader);
    });
}

void CallerSession::disconnect() {
    auto h = helper_.lock();
    if (!h) return;
    h->disconnect();
    // The next connect's reader and OpenVPN, started once the session has ended: started
    // beside a connecting OpenVPN they would only take from it.
    prepareConnect();
}

} // namespace openvpnhelper
