#include "Sync/ThreatBlockConfig.h"

namespace velmora {

std::string ThreatBlockConfig::description() const {
    std::string list = "[";
    if (dnsServers) {
        for (size_t i = 0; i < dnsServers->size(); ++i) {
            if (i > 0) list += ", ";
            list += "\"" + (*dnsServers)[i] + "\"";
        }
    }
    list += "]";
    return std::string("(enabled: ") + (enabled ? "true" : "false") + ", dnsServers: " + list + ")";
}

} // namespace velmora
