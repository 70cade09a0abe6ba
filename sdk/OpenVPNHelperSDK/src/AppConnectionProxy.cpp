#include "OpenVPNHelperSDK/AppConnectionProxy.h"

namespace openvpnhelper {

void AppConnectionProxy::stateChanged(std::int64_t state, const std::string& identifier) {
    connection_->send(stateChangedMethod, {{"state", state}, {"identifier", identifier}});
}

void AppConnectionProxy::failedToConnect() { connection_->send(failedToConnectMethod, nlohmann::json::object()); }

void AppConnectionProxy::dataUsage(std::int64_t bytesIn, std::int64_t bytesOut) {
    connection_->send(dataUsageMethod, {{"bytesIn", bytesIn}, {"bytesOut", bytesOut}});
}

void AppConnectionProxy::assignIp(const std::string& ip, const std::string& identifier) {
    connection_->send(assignIpMethod, {{"ip", ip}, {"identifier", identifier}});
}

void AppConnectionProxy::rawOutput(const std::string& output) { connection_->send(rawOutputMethod, {{"output", output}}); }

} // namespace openvpnhelper
