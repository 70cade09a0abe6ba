/*
 * Authorizes outgoing requests and decides whether failed ones are sent again. adapt runs on every
 * send, including re-sends, so a retried request picks up the token stored at that time. A failure
 * goes first to the UnauthorizedRequestsHandler; unless that asks for a retry, the configured
 * policies are consulted on a global queue. The final decision travels back through the completion
 * that the network session supplied.
 */
#include "ClientAPISDK/RequestInterceptor.h"

#include "ClientAPISDK/DataRequest.h"
#include "ClientAPISDK/TokensRefreshExtension.h"
#include "ClientAPISDK/TokensStorageExtension.h"
#include "ClientAPISDK/UnauthorizedRequestsHandler.h"

#include "platform/concurrency/DispatchQueue.h"

#include <openssl/evp.h>

namespace clientapi {

namespace {
std::string base64(const std::string& bytes) {
    // EVP_EncodeBlock also writes a terminating NUL, hence the extra byte, but leaves it out of
    // the returned length. For 9 input bytes, 13 are reserved and the result is cut to 12.
    std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                 reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    encoded.resize(static_cast<size_t>(length));
    return encoded;
}
} // namespace

// The handler is built from the members, since the parameters have been moved from by then.
// configuration, tokensStorage and exceptionMapper must therefore be declared before
// unauthorizedRequestsHandler.
RequestInterceptor::RequestInterceptor(std::shared_ptr<platform::HttpSession> urlSession,
                                       std::shared_ptr<Configuration> configuration_,
                                       std::shared_ptr<TokensStorageExtension> tokensStorage_,
                                       std::shared_ptr<TokensRefreshExtension> tokensRefresher,
                                       std::shared_ptr<ExceptionMapExtension> exceptionMapper_,
                                       std::optional<std::vector<std::shared_ptr<RequestRetryExtension>>> requestRetriers_)
    : configuration(std::move(configuration_)), tokensStorage(std::move(tokensStorage_)),
      exceptionMapper(std::move(exceptionMapper_)),
      unauthorizedRequestsHandler(std::make_shared<UnauthorizedRequestsHandler>(
          std::move(urlSession), configuration, tokensStorage, std::move(tokensRefresher), exceptionMapper)),
      requestRetriers(std::move(requestRetriers_)) {}

void RequestInterceptor::adapt(DataRequestPtr& request) {
    if (!request || !tokensStorage) return;
    auto token = tokensStorage->accessToken();
    if (token) request->headers["Authorization"] = authorization(*token);
    // Records which token this send used. The header is written first because the token is moved
    // away here; with no stored token the header is left alone and this becomes empty.
    request->sentAccessToken = std::move(token);
}

std::string RequestInterceptor::authorization(const std::string& token) {
    const bool bearer =
        configuration && configuration->authorizationType == Configuration::AuthorizationType::bearerToken;
    // The token stays the same for many requests: its header value is made once.
    std::lock_guard lock(authorizationLock_);
    // The scheme is part of the cache key along with the token, so a changed authorizationType
    // rebuilds the value even for the same token.
    if (!authorizationFor_ || *authorizationFor_ != token || authorizationBearer_ != bearer) {
        authorization_ = bearer ? "Bearer " + token : "Basic " + base64("token:" + token);
        authorizationFor_ = token;
        authorizationBearer_ = bearer;
    }
    return authorization_;
}

void RequestInterceptor::retry(const DataRequestPtr& request, int statusCode, const Error& error,
                               RetryCompletion completion) {
    // lock_ is held while the handler runs, so code reached from its callback must not take lock_
    // again. consultRetryPolicies doesn't: it queues its work and returns.
    std::lock_guard lock(lock_);
    std::weak_ptr<RequestInterceptor> weakSelf = weak_from_this();
    unauthorizedRequestsHandler->retry(
        request, statusCode, error, [weakSelf, request, statusCode, error, completion](RequestRetryResult answer) {
            auto self = weakSelf.lock();
            if (!self) return;
            switch (answer.kind) {
            case RequestRetryResult::Kind::retry: completion(answer); break;
            // An error supplied by the handler replaces the original for the policies and the
            // final answer; a plain refusal keeps the original.
            case RequestRetryResult::Kind::doNotRetryWithError:
                self->consultRetryPolicies(request, statusCode, answer.error, completion);
                break;
            case RequestRetryResult::Kind::doNotRetry:
                self->consultRetryPolicies(request, statusCode, error, completion);
                break;
            }
        });
}

void RequestInterceptor::consultRetryPolicies(const DataRequestPtr& request, int statusCode, const Error& error,
                                              RetryCompletion completion) {
    std::weak_ptr<RequestInterceptor> weakSelf = weak_from_this();
    platform::DispatchQueue::global()->async([weakSelf, request, statusCode, error, completion] {
        auto self = weakSelf.lock();
        if (self && self->requestRetriers) {
            for (const auto& policy : *self->requestRetriers) {
                if (!policy) continue;
                // Starts as a refusal, so a policy that gives no answer counts as one. Policies
                // must answer before their retry returns, because the callback writes to this
                // local variable.
                RequestRetryResult answer = RequestRetryResult::doNotRetry();
                policy->retry(request, statusCode, error, [&answer](RequestRetryResult result) { answer = std::move(result); });
                // The first policy that wants a retry wins and later ones are not asked. Errors
                // attached to refusals are not used.
                if (answer.kind == RequestRetryResult::Kind::retry) {
                    completion(answer);
                    return;
                }
            }
        }
        // Also reached when there are no policies, so the request still ends with the error it
        // came with.
        completion(RequestRetryResult::doNotRetryWithError(error));
    });
}

} // namespace clientapi
