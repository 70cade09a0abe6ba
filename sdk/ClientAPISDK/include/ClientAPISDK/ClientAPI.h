#pragma once

#include "ClientAPISDK/AuthenticationManager.h"
#include "ClientAPISDK/IPManager.h"
#include "ClientAPISDK/ServerBundlesManager.h"
#include "ClientAPISDK/UsersManager.h"

#include <memory>

namespace clientapi {

// The SDK's own managers over one shared network session. The authentication manager has
// no token storage and no refresher; the others share the given storage and refresher.
class ClientAPI {
public:
    ClientAPI(std::shared_ptr<Configuration> configuration, std::shared_ptr<TokensStorageExtension> tokensStorage,
              std::shared_ptr<TokensRefreshExtension> tokensRefresher,
              std::shared_ptr<ExceptionMapExtension> exceptionMapper, Extensions extensions);

    const std::shared_ptr<AuthenticationManager> authenticationManager;
    const std::shared_ptr<UsersManager> usersManager;
    const std::shared_ptr<ServerBundlesManager> serverBundlesManager;
    const std::shared_ptr<IPManager> ipManager;

private:
    ClientAPI(const std::shared_ptr<Configuration>& configuration, const std::shared_ptr<TokensStorageExtension>& tokensStorage,
              const std::shared_ptr<TokensRefreshExtension>& resolvedRefresher,
              const std::shared_ptr<ExceptionMapExtension>& resolvedMapper, const Extensions& extensions,
              const std::shared_ptr<NetworkSession>& session);
};

} // namespace clientapi
