/*
 * Builds the managers of the API so that they share one network session. The public constructor
 * passes the given refresher and mapper through Manager's resolving functions, then delegates to
 * the second constructor, which creates the session or uses the one passed in. The authentication
 * manager takes the session first, and the other managers read it from there.
 */
#include "ClientAPISDK/ClientAPI.h"

namespace clientapi {

namespace {
std::shared_ptr<TokensRefreshExtension> refresherOrDefault(std::shared_ptr<TokensRefreshExtension> given,
                                                           const std::shared_ptr<Configuration>& configuration) {
    return Manager::resolvedRefresher(std::move(given), configuration);
}
} // namespace

// The refresher and mapper are resolved before delegating, so the session and the managers get the
// same instances. The null session makes the other constructor create one.
ClientAPI::ClientAPI(std::shared_ptr<Configuration> configuration, std::shared_ptr<TokensStorageExtension> tokensStorage,
                     std::shared_ptr<TokensRefreshExtension> tokensRefresher,
                     std::shared_ptr<ExceptionMapExtension> exceptionMapper, Extensions extensions)
    : ClientAPI(configuration, tokensStorage, refresherOrDefault(std::move(tokensRefresher), configuration),
                Manager::resolvedMapper(std::move(exceptionMapper)), extensions, nullptr) {}

// authenticationManager has to be declared ahead of the other managers in the class, because
// members are initialised in declaration order and the others read its networkSession. It gets
// null where the others get the tokens storage and refresher; for its requests those two go into
// the session made here.
ClientAPI::ClientAPI(const std::shared_ptr<Configuration>& configuration,
                     const std::shared_ptr<TokensStorageExtension>& tokensStorage,
                     const std::shared_ptr<TokensRefreshExtension>& resolvedRefresher,
                     const std::shared_ptr<ExceptionMapExtension>& resolvedMapper, const Extensions& extensions,
                     const std::shared_ptr<NetworkSession>& session)
    : authenticationManager(std::make_shared<AuthenticationManager>(
          session ? session
                  : Manager::makeNetworkSession(configuration, tokensStorage, resolvedRefresher, resolvedMapper, extensions),
          configuration, nullptr, nullptr, resolvedMapper, extensions)),
      usersManager(std::make_shared<UsersManager>(authenticationManager->networkSession, configuration, tokensStorage,
                                                  resolvedRefresher, resolvedMapper, extensions)),
      serverBundlesManager(std::make_shared<ServerBundlesManager>(authenticationManager->networkSession, configuration,
                                                                  tokensStorage, resolvedRefresher, resolvedMapper,
                                                                  extensions)),
      ipManager(std::make_shared<IPManager>(authenticationManager->networkSession, configuration, tokensStorage,
                                            resolvedRefresher, resolvedMapper, extensions)) {}

} // namespace clientapi
