// Arbitrary response bodies through the decoders of the organization data and the
// device-posture records: none may crash, and what decodes must survive its own round trip.
#include "API/ModelDecoding.h"
#include "Models/DSPCoding.h"
#include "Models/CustomDNSServer.h"
#include "Models/OrganizationSettingLookups.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace velmora;

namespace {

template <typename T>
void decodeBoth(const std::string& body) {
    auto one = clientapi::decodeJSON<T>(body);
    auto list = clientapi::decodeJSON<std::vector<T>>(body);
    if (one && !(*one == *one)) std::abort();
    if (list && !(*list == *list)) std::abort();
}

// A record the client also writes must read back as itself.
template <typename T>
void roundTrip(const std::string& body) {
    if (auto decoded = clientapi::decodeJSON<T>(body)) {
        auto again = clientapi::decodeJSON<T>(nlohmann::json(*decoded).dump());
        if (again != decoded) std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string body(reinterpret_cast<const char*>(data), size);
    decodeBoth<ThreatBlockDNSServer>(body);
    decodeBoth<SmartAccessDeviceName>(body);
    decodeBoth<TwoFactorAuthMethod>(body);
    decodeBoth<AppVersionCheck>(body);
    if (auto settings = clientapi::decodeJSON<std::vector<OrganizationSetting>>(body)) {
        (void)isThreatBlockForcedByOrganization(*settings);
        (void)clientAutoUpdatesEnabled(*settings);
    }
    if (auto servers = clientapi::decodeJSON<std::vector<CustomDNSServer>>(body)) {
        for (const auto& server : *servers) {
            for (const auto& address : server.dnsAddresses()) {
                if (address.empty() || address.find(',') != std::string::npos) std::abort();
            }
        }
    }
    roundTrip<DSPRulesSet>(body);
    roundTrip<DSPResults>(body);
    roundTrip<DSPVersionResult>(body);
    roundTrip<DSPTextResult>(body);
    decodeBoth<DSPComplianceStatus>(body);
    return 0;
}
