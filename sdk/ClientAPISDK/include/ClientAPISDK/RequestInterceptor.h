#pragma once

#include "ClientAPISDK/Configuration.h"
#include "ClientAPISDK/Extension.h"

#include "platform/http/HttpSession.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace clientapi {

class TokensStorageExtension;
class TokensRefreshExtension;
class UnauthorizedRequestsHandler;

// Writes the Authorization header before each send, and after each failure asks the
// unauthorized-requests handler first and the manager's retry policies second.
class RequestInterceptor : public RequestAdapterExtension,
                           public RequestRetryExtension,
                           public std::enable_shared_from_this<RequestInterceptor> {
public:
    RequestInterceptor(std::shared_ptr<platform::HttpSession> urlSession, std::shared_ptr<Configuration> configuration,
                       std::shared_ptr<TokensStorageExtension> tokensStorage,
                       std::shared_ptr<TokensRefreshExtension> tokensRefresher,
                       std::shared_ptr<ExceptionMapExtension> exceptionMapper,
                       std::optional<std::vector<std::shared_ptr<RequestRetryExtension>>> requestRetriers);

    // basicAuth: "Basic " + Base64("token:" + access token); bearerToken: "Bearer " + token.
    // Without an access token the headers stay as they are.
    void adapt(DataRequestPtr& request) override;
    void retry(const DataRequestPtr& request, int statusCode, const Error& error, RetryCompletion completion) override;

    const std::shared_ptr<Configuration> configuration;
    const std::shared_ptr<TokensStorageExtension> tokensStorage;
    const std::shared_ptr<ExceptionMapExtension> exceptionMapper;
    const std::shared_ptr<UnauthorizedRequestsHandler> unauthorizedRequestsHandler;
    const std::optional<std::vector<std::shared_ptr<RequestRetryExtension>>> requestRetriers;

private:
    void consultRetryPolicies(const DataRequestPtr& request, int statusCode, const Error& error, RetryCompletion completion);

    // The Authorization value for an access token.
    std::string authorization(const std::string& token);

    std::mutex lock_;
    // The last token's Authorization value.
    std::mutex authorizationLock_;
    std::optional<std::string> authorizationFor_;
    bool authorizationBearer_ = false;
    std::string authorization_;
};

} // namespace clientapi
