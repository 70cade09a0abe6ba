#include "LocalDatabase/Models/RLMTechnology.h"

namespace velmora {

RLMTechnology::RLMTechnology(const clientapi::Technology& technology)
    : identifier(technology.identifier), hostname(technology.hostname) {
    if (technology.ips) {
        ips.reserve(technology.ips->size());
        for (const auto& ip : *technology.ips) ips.emplace_back(ip);
    }
}

clientapi::Technology RLMTechnology::toModel() const {
    std::vector<clientapi::TechnologyIp> models;
    models.reserve(ips.size());
    for (const auto& ip : ips) models.push_back(ip.toModel());
    return clientapi::Technology(identifier, hostname, std::move(models));
}

} // namespace velmora
