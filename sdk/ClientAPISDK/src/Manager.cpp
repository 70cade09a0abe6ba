/*
 * Assembles the client's request machinery and starts requests through it. Construction fills in a
 * default token refresher and exception mapper where none is given, then either builds a
 * NetworkSession around a RequestInterceptor or adopts a finished session. The extensions list
 * serves two purposes: retry policies are picked out while a session is being built, and request
 * adapters are picked out on each execute. From there the network session handles sending, answers
 * and retries.
 */
#include "ClientAPISDK/Manager.h"

#include "ClientAPISDK/ClientAPIExceptionMapExtension.h"
#include "ClientAPISDK/ClientAPITokensRefreshExtension.h"
#include "ClientAPISDK/RequestInterceptor.h"

namespace clientapi {

std::shared_ptr<ExceptionMapExtension> Manager::resolvedMapper(std::shared_ptr<ExceptionMapExtension> given) {
    return given ? std::move(given) : std::make_shared<ClientAPIExceptionMapExtension>();
}

std::shared_ptr<TokensRefreshExtension> Manager::resolvedRefresher(std::shared_ptr<TokensRefreshExtension> given,
                                                                   const std::shared_ptr<Configuration>& configuration) {
    return given ? std::move(given) : std::make_shared<ClientAPITokensRefreshExtension>(configuration);
}

// Filters the extensions by type and keeps their order, which is the order the interceptor asks
// them in. No list at all gives nullopt, while a list without retry policies gives an empty
// vector; null entries fail the cast and are skipped.
std::optional<std::vector<std::shared_ptr<RequestRetryExtension>>> Manager::retryPolicies(const Extensions& extensions) {
    if (!extensions) return std::nullopt;
    std::vector<std::shared_ptr<RequestRetryExtension>> policies;
    for (const auto& extension : *extensions) {
        if (auto policy = std::dynamic_pointer_cast<RequestRetryExtension>(extension)) policies.push_back(policy);
    }
    return policies;
}

// The configuration must not be null, since it is dereferenced here. Interceptor and session share
// one exception mapper, so both map errors alike.
std::shared_ptr<NetworkSession> Manager::makeNetworkSession(const std::shared_ptr<Configuration>& configuration,
                                                            const std::shared_ptr<TokensStorageExtension>& tokensStorage,
                                                            const std::shared_ptr<TokensRefreshExtension>& tokensRefresher,
                                                            const std::shared_ptr<ExceptionMapExtension>& exceptionMapper,
                                                            const Extensions& extensions) {
    auto interceptor = std::make_shared<RequestInterceptor>(nullptr, configuration, tokensStorage, tokensRefresher,
                                                            exceptionMapper, retryPolicies(extensions));
    return NetworkSession::make(*configuration, std::move(interceptor), exceptionMapper);
}

// Settles the defaults first, so that the session and this manager end up holding the same
// refresher and mapper. configuration_ is copied, not moved, because another argument of the same
// call reads it and argument order is unspecified.
Manager::Manager(std::shared_ptr<Configuration> configuration_, std::shared_ptr<TokensStorageExtension> tokensStorage_,
                 std::shared_ptr<TokensRefreshExtension> tokensRefresher_,
                 std::shared_ptr<ExceptionMapExtension> exceptionMapper_, Extensions extensions_)
    : Manager(configuration_, std::move(tokensStorage_), resolvedRefresher(std::move(tokensRefresher_), configuration_),
              resolvedMapper(std::move(exceptionMapper_)), std::move(extensions_), nullptr) {}

// The trailing nullptr_t merely sets this overload apart from the one above. Members initialize in
// declaration order, so networkSession has to be declared before the members that move from these
// parameters, or it would be built from emptied pointers.
Manager::Manager(std::shared_ptr<Configuration> configuration_, std::shared_ptr<TokensStorageExtension> tokensStorage_,
                 std::shared_ptr<TokensRefreshExtension> resolvedRefresher_,
                 std::shared_ptr<ExceptionMapExtension> resolvedMapper_, Extensions extensions_, std::nullptr_t)
    : networkSession(makeNetworkSession(configuration_, tokensStorage_, resolvedRefresher_, resolvedMapper_, extensions_)),
      configuration(std::move(configuration_)), tokensStorage(std::move(tokensStorage_)),
      tokensRefresher(std::move(resolvedRefresher_)), exceptionMapper(std::move(resolvedMapper_)),
      extensions(std::move(extensions_)) {}

// The given session is used as it is: the refresher, mapper and extensions are stored here but not
// passed to it. The default refresher reads the configuration member, which must therefore be
// declared before tokensRefresher.
Manager::Manager(std::shared_ptr<NetworkSession> networkSession_, std::shared_ptr<Configuration> configuration_,
                 std::shared_ptr<TokensStorageExtension> tokensStorage_,
                 std::shared_ptr<TokensRefreshExtension> tokensRefresher_,
                 std::shared_ptr<ExceptionMapExtension> exceptionMapper_, Extensions extensions_)
    : networkSession(std::move(networkSession_)), configuration(std::move(configuration_)),
      tokensStorage(std::move(tokensStorage_)), tokensRefresher(resolvedRefresher(std::move(tokensRefresher_), configuration)),
      exceptionMapper(resolvedMapper(std::move(exceptionMapper_))), extensions(std::move(extensions_)) {}

Manager::~Manager() = default;

std::string Manager::baseURL() const { return configuration->apiBaseURL(); }

// A null request is ignored without a callback. Base URL and adapters are applied once per
// execute; a retry re-enters at NetworkSession::send and keeps what was set here.
void Manager::execute(DataRequestPtr request) {
    if (!request) return;
    request->baseUrl = baseURL();
    if (extensions) {
        for (const auto& extension : *extensions) {
            if (auto adapter = std::dynamic_pointer_cast<RequestAdapterExtension>(extension)) adapter->adapt(request);
        }
    }
    // Adapters have to run before this, because send builds the HTTP request from the state they
    // leave. The interceptor sets Authorization later, so a stored token replaces an adapter's
    // value.
    networkSession->send(std::move(request));
}

} // namespace clientapi
