#pragma once

#include "ClientAPISDK/Technology.h"
#include "LocalDatabase/Models/RLMTechnologyIp.h"

#include <optional>
#include <string>
#include <vector>

namespace velmora {

class RLMTechnology {
public:
    static constexpr const char* className = "RLMTechnology";

    RLMTechnology() = default;

    std::optional<std::string> identifier;
    std::optional<std::string> hostname;
    std::vector<RLMTechnologyIp> ips;

    // The IP list is always present (possibly empty).
    clientapi::Technology toModel() const&;
    // Moves the stored texts into the model.
    clientapi::Technology toModel() &&;
};

} // namespace velmora
