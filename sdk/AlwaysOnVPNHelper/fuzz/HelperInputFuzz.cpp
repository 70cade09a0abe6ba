// What reaches the kill switch from outside: request parameters (the allowed addresses
// and the status dictionary) and the predefined configuration's bytes. The first byte
// picks the parser.
#include "AlwaysOnVPNHelper/FirewallPlan.h"
#include "AlwaysOnVPNHelper/KillSwitchStatus.h"
#include "AlwaysOnVPNHelper/PredefinedConfig.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: {
        std::vector<std::string> ips;
        std::size_t start = 0;
        for (std::size_t i = 0; i <= text.size(); ++i) {
            if (i == text.size() || text[i] == ',') {
                ips.push_back(text.substr(start, i - start));
                start = i + 1;
            }
        }
        if (auto plan = alwayson::FirewallPlan::make(ips, ips.empty() ? "" : ips.back())) {
            // Accepted addresses never bring a line break, a brace or a quote into the rules.
            for (const auto& a : plan->addresses())
                if (a.text().find_first_of("\n{}\";") != std::string::npos) __builtin_trap();
            (void)plan->nftTransaction();
        }
        break;
    }
    case 1: {
        auto json = nlohmann::json::parse(text, nullptr, false);
        if (!json.is_discarded()) (void)alwayson::KillSwitchStatus::fromDictionary(json).description();
        break;
    }
    default:
        try {
            (void)alwayson::PredefinedConfig::decode(text);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
