#include "VPN/ThreatBlockConfig.h"

namespace velmora {

namespace {
// A text as a list of texts prints it: in double quotes, with quotes and backslashes escaped.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}
} // namespace

std::string ThreatBlockConfig::description() const {
    std::string list = "[";
    if (dnsServers) {
        for (size_t i = 0; i < dnsServers->size(); ++i) {
            if (i != 0) list += ", ";
            list += quoted((*dnsServers)[i]);
        }
    }
    list += "]";
    return std::string("(enabled: ") + (enabled ? "true" : "false") + ", dnsServers: " + list + ")";
}

} // namespace velmora
