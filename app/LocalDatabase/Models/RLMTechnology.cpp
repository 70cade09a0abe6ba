#include "LocalDatabase/Models/RLMTechnology.h"

namespace velmora {

clientapi::Technology RLMTechnology::toModel() const& { return RLMTechnology(*this).toModel(); }

clientapi::Technology RLMTechnology::toModel() && {
    std::vector<clientapi::TechnologyIp> models;
    models.reserve(ips.size());
    for (auto& ip : ips) models.push_back(std::move(ip).toModel());
    return clientapi::Technology(std::move(identifier), std::move(hostname), std::move(models));
}

} // namespace velmora
