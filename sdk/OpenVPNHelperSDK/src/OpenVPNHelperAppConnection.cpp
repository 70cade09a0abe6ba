#include "OpenVPNHelperSDK/OpenVPNHelperAppConnection.h"

namespace openvpnhelper {

bool OpenVPNHelperAppConnection::dispatch(OpenVPNHelperAppConnection& target, const std::string& method,
                                          const nlohmann::json& p) {
    auto integer = [&](const char* key) -> std::optional<std::int64_t> {
        auto it = p.find(key);
        if (it == p.end() || !it->is_number_integer()) return std::nullopt;
        return it->get<std::int64_t>();
    };
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = p.find(key);
        if (it == p.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    if (method == stateChangedMethod) {
        auto state = integer("state");
        auto identifier = text("identifier");
        if (!state || !identifier) return false;
        target.stateChanged(*state, *identifier);
        return true;
    }
    if (method == failedToConnectMethod) {
        target.failedToConnect();
        return true;
    }
    if (method == dataUsageMethod) {
        auto in = integer("bytesIn");
        auto out = integer("bytesOut");
        if (!in || !out) return false;
        target.dataUsage(*in, *out);
        return true;
    }
    if (method == assignIpMethod) {
        auto ip = text("ip");
        auto identifier = text("identifier");
        if (!ip || !identifier) return false;
        target.assignIp(*ip, *identifier);
        return true;
    }
    if (method == rawOutputMethod) {
        auto output = text("output");
        if (!output) return false;
        target.rawOutput(*output);
        return true;
    }
    return false;
}

} // namespace openvpnhelper
