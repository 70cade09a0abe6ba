#include "Auth/OrganizationRepository.h"

#include "API/RequestClosures.h"

namespace velmora {

OrganizationRepository::OrganizationRepository(std::shared_ptr<API> api_, std::shared_ptr<OrganizationIdStorage> storage_)
    : api(std::move(api_)), storage(std::move(storage_)) {}

platform::Promise<std::vector<AuthMethod>> OrganizationRepository::authMethods(const std::string& organizationId) {
    auto storage_ = storage;
    return fetchAuthMethods(api, organizationId).map([storage_, organizationId](const std::vector<AuthMethod>& methods) {
        storage_->setOrganizationId(organizationId);
        return methods;
    });
}

} // namespace velmora
