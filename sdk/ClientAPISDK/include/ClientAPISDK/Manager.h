#pragma once

#include "ClientAPISDK/Configuration.h"
#include "ClientAPISDK/Extension.h"
#include "ClientAPISDK/NetworkSession.h"
#include "ClientAPISDK/Request.h"
#include "ClientAPISDK/TokensRefreshExtension.h"
#include "ClientAPISDK/TokensStorageExtension.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace clientapi {

using Extensions = std::optional<std::vector<std::shared_ptr<Extension>>>;

template <typename U>
using SuccessHandler = std::function<void(std::optional<Response<U>>)>;
using FailureHandler = std::function<void(Error)>;

// The base of every API manager: sets the base URL, runs the request adapters of its
// extension list, and hands the request to its network session.
class Manager {
public:
    // A manager with a network session, interceptor and unauthorized-requests handler of
    // its own. A missing mapper becomes the SDK's own; a missing refresher the SDK's.
    Manager(std::shared_ptr<Configuration> configuration, std::shared_ptr<TokensStorageExtension> tokensStorage,
            std::shared_ptr<TokensRefreshExtension> tokensRefresher,
            std::shared_ptr<ExceptionMapExtension> exceptionMapper, Extensions extensions);
    // A manager over a session (and its interceptor) that already exists.
    Manager(std::shared_ptr<NetworkSession> networkSession, std::shared_ptr<Configuration> configuration,
            std::shared_ptr<TokensStorageExtension> tokensStorage,
            std::shared_ptr<TokensRefreshExtension> tokensRefresher,
            std::shared_ptr<ExceptionMapExtension> exceptionMapper, Extensions extensions);
    virtual ~Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // The configuration's API base URL; subclasses choose another host.
    virtual std::string baseURL() const;

    // Starts the request and returns at once; its outcome arrives through its callbacks.
    void execute(DataRequestPtr request);

    const std::shared_ptr<NetworkSession> networkSession;
    const std::shared_ptr<Configuration> configuration;
    const std::shared_ptr<TokensStorageExtension> tokensStorage;
    const std::shared_ptr<TokensRefreshExtension> tokensRefresher;
    const std::shared_ptr<ExceptionMapExtension> exceptionMapper;
    const Extensions extensions;

    // The pieces both initializers resolve the same way.
    static std::shared_ptr<ExceptionMapExtension> resolvedMapper(std::shared_ptr<ExceptionMapExtension> given);
    static std::shared_ptr<TokensRefreshExtension> resolvedRefresher(std::shared_ptr<TokensRefreshExtension> given,
                                                                     const std::shared_ptr<Configuration>& configuration);
    static std::optional<std::vector<std::shared_ptr<RequestRetryExtension>>> retryPolicies(const Extensions& extensions);
    static std::shared_ptr<NetworkSession> makeNetworkSession(const std::shared_ptr<Configuration>& configuration,
                                                              const std::shared_ptr<TokensStorageExtension>& tokensStorage,
                                                              const std::shared_ptr<TokensRefreshExtension>& tokensRefresher,
                                                              const std::shared_ptr<ExceptionMapExtension>& exceptionMapper,
                                                              const Extensions& extensions);

protected:
    // Builds a request over the endpoint, passes only the error to the failure handler,
    // and executes it.
    template <typename U>
    void send(std::shared_ptr<const EndpointProtocol> endpoint, bool isAuthRequest, SuccessHandler<U> success,
              FailureHandler failure) {
        auto request = Request<U>::make(isAuthRequest, std::move(endpoint));
        request->onSuccess = std::move(success);
        request->onFailure = [failure = std::move(failure)](std::optional<Response<Data>>, Error error) {
            if (failure) failure(error);
        };
        execute(request);
    }

    // Expires when the manager goes; callbacks that hold the manager weakly test it.
    std::weak_ptr<const bool> lifetime() const { return alive_; }

private:
    // The first initializer, once the refresher and mapper defaults are resolved.
    Manager(std::shared_ptr<Configuration> configuration, std::shared_ptr<TokensStorageExtension> tokensStorage,
            std::shared_ptr<TokensRefreshExtension> resolvedRefresher,
            std::shared_ptr<ExceptionMapExtension> resolvedMapper, Extensions extensions, std::nullptr_t);

    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

} // namespace clientapi
