#pragma once

#include "ClientAPISDK/Service.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

class RLMService {
public:
    static constexpr const char* className = "RLMService";

    RLMService() = default;
    // The parent service is not kept.
    explicit RLMService(const clientapi::Service& service)
        : id(service.id.value_or(0)), name(service.name), identifier(service.identifier) {}

    int64_t id = 0;
    std::optional<std::string> name;
    std::optional<std::string> identifier;

    clientapi::Service toModel() const { return clientapi::Service(id, std::nullopt, name, identifier); }
};

} // namespace velmora
