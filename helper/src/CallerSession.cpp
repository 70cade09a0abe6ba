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
                            const std::optional<std::string>& configText, const std::vector<std::string>& dns,
                            const std::string& username, const std::optional<std::string>& password,
                            std::function<void(HelperErrorInfo)> reply) {
    if (auto h = helper_.lock()) h->connectAs(caller_, identifier, configPath, configText, dns, username, password, std::move(reply));
}

void CallerSession::prepareConnect() {
    if (auto h = helper_.lock()) h->prepareOpenVPN();
}

void CallerSession::disconnect() {
    auto h = helper_.lock();
    if (!h) return;
    h->disconnect();
    // The next connect's OpenVPN, started once the session has ended: started beside a
    // connecting OpenVPN it would only take from it.
    prepareConnect();
}

} // namespace openvpnhelper
