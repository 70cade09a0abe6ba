#pragma once

#include "VPN/KillSwitchAllowedIPsProvider.h"
#include "VPN/ServersRepository.h"

#include <memory>

namespace velmora {

// The kill switch's allowed addresses from the servers repository: every server address
// of the organization's gateways and then the shared ones, each once.
class ServersRepositoryAllowedIPs final : public KillSwitchAllowedIPsProvider {
public:
    explicit ServersRepositoryAllowedIPs(std::shared_ptr<ServersRepository> serversRepository)
        : serversRepository_(std::move(serversRepository)) {}
    std::vector<std::string> killSwitchAllowedIPs() const override;

private:
    std::shared_ptr<ServersRepository> serversRepository_;
};

} // namespace velmora
