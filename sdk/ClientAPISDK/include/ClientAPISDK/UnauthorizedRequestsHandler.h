#pragma once

#include "ClientAPISDK/Configuration.h"
#include "ClientAPISDK/Extension.h"
#include "ClientAPISDK/Request.h"
#include "ClientAPISDK/Tokens.h"
#include "ClientAPISDK/UnauthorizedRequestsQueue.h"

#include "platform/http/HttpSession.h"

#include <memory>
#include <mutex>

namespace clientapi {

class TokensStorageExtension;
class TokensRefreshExtension;

// The single shared token renewal. A request refused as unauthorized is parked on the
// process-wide list and one renewal starts; every further refusal meanwhile, from any
// manager, parks too. Success stores the new tokens and sends every parked request again
// at once, in order; failure fails them all (a refused renew token also fires the
// storage's expiry hook).
//
// Renewals are bounded: a request sent with a token that has been renewed since is sent
// again with the current one instead of starting another renewal, and a request refused
// again after it was sent with renewed tokens fails instead of parking a second time.
class UnauthorizedRequestsHandler : public RequestRetryExtension,
                                    public std::enable_shared_from_this<UnauthorizedRequestsHandler> {
public:
    UnauthorizedRequestsHandler(std::shared_ptr<platform::HttpSession> urlSession,
                                std::shared_ptr<Configuration> configuration,
                                std::shared_ptr<TokensStorageExtension> tokensStorage,
                                std::shared_ptr<TokensRefreshExtension> tokensRefresher,
                                std::shared_ptr<ExceptionMapExtension> exceptionMapper);

    void retry(const DataRequestPtr& request, int statusCode, const Error& error, RetryCompletion completion) override;

    // Starts a renewal unless one runs already.
    virtual void refreshTokens();
    virtual void sendRefreshRequest(std::shared_ptr<Request<Tokens>> request);
    virtual void didRefreshTokens(const Tokens& tokens);
    virtual void didFailRefreshingTokens(const Error& error);

    UnauthorizedRequestsQueue& queue;
    const std::shared_ptr<platform::HttpSession> urlSession;
    const std::shared_ptr<Configuration> configuration;
    const std::shared_ptr<TokensStorageExtension> tokensStorage;
    const std::shared_ptr<TokensRefreshExtension> tokensRefresher;
    const std::shared_ptr<ExceptionMapExtension> exceptionMapper;

private:
    // The renewal itself, once this handler has set the queue's refreshing flag.
    void startRenewal();

    std::mutex lock_;
};

} // namespace clientapi
