/*
 * Renews the tokens once on behalf of the requests that were refused as unauthorized. retry()
 * parks a request with its completion in the shared queue, and the first one parked starts the
 * renewal; refreshTokens() starts one without a request. startRenewal() obtains the renewal
 * request and sends it, and the outcome goes to didRefreshTokens() or didFailRefreshingTokens().
 * Those two answer the parked completions, empty the list and clear isRefreshing. The list and the
 * flag are guarded by queue.lock, since handlers share them.
 */
#include "ClientAPISDK/UnauthorizedRequestsHandler.h"

#include "ClientAPISDK/ClientAPIException.h"
#include "ClientAPISDK/NetworkSession.h"
#include "ClientAPISDK/TokensRefreshExtension.h"
#include "ClientAPISDK/TokensStorageExtension.h"

namespace clientapi {

// Members are initialised in the order of their declaration, so urlSession must be declared before
// configuration: making a session reads configuration_, which the later initialiser moves from.
// Without a given session, configuration_ must not be null.
UnauthorizedRequestsHandler::UnauthorizedRequestsHandler(std::shared_ptr<platform::HttpSession> urlSession_,
                                                         std::shared_ptr<Configuration> configuration_,
                                                         std::shared_ptr<TokensStorageExtension> tokensStorage_,
                                                         std::shared_ptr<TokensRefreshExtension> tokensRefresher_,
                                                         std::shared_ptr<ExceptionMapExtension> exceptionMapper_)
    : queue(UnauthorizedRequestsQueue::shared()),
      urlSession(urlSession_ ? std::move(urlSession_) : makeURLSession(*configuration_)),
      configuration(std::move(configuration_)), tokensStorage(std::move(tokensStorage_)),
      tokensRefresher(std::move(tokensRefresher_)), exceptionMapper(std::move(exceptionMapper_)) {}

void UnauthorizedRequestsHandler::retry(const DataRequestPtr& request, int, const Error& error,
                                        RetryCompletion completion) {
    std::unique_lock lock(lock_);
    // A renewal needs a refresher and stored tokens to start from, so without them the request is
    // answered at once.
    if (!tokensRefresher || !tokensStorage || !tokensStorage->tokens() || !request) {
        completion(RequestRetryResult::doNotRetry());
        return;
    }
    // An auth request is turned away before it can join the queue and wait for a renewal.
    if (request->isAuthRequest) {
        completion(RequestRetryResult::doNotRetry());
        return;
    }
    // Requests to the sign-in host never wait for a renewal (unless both hosts are one).
    std::string authBase = configuration->authBaseURL();
    if (authBase != configuration->apiBaseURL() && request->baseUrl.find(authBase) != std::string::npos) {
        completion(RequestRetryResult::doNotRetry());
        return;
    }
    // The kind of the exception decides, not the status, whose parameter is unnamed: a refusal
    // mapped to another kind starts no renewal.
    const auto* exception = errorAs<ClientAPIException>(error);
    if (!exception || exception->kind() != ClientAPIException::Case::unauthorizedException) {
        completion(RequestRetryResult::doNotRetry());
        return;
    }
    if (request->replayedAfterRenewal) {
        // Refused again with renewed tokens: renewing once more would only loop.
        completion(RequestRetryResult::doNotRetry());
        return;
    }
    bool start = false;
    {
        // Whether to replay, wait or start a renewal is decided under one hold of the lock, so two
        // handlers cannot both start one.
        std::unique_lock queueLock(queue.lock);
        // During a renewal the stored token is about to be replaced, so the comparison is skipped
        // and the request joins the queue.
        if (!queue.isRefreshing) {
            // For example, a request sent with token A is refused when storage already holds B: it
            // is replayed at once and no second renewal starts.
            auto current = tokensStorage->accessToken();
            if (current && request->sentAccessToken != current) {
                // Sent before the last renewal finished: the new token may serve it.
                request->replayedAfterRenewal = true;
                // The completion runs with queue.lock released, so code it calls can take that
                // lock.
                queueLock.unlock();
                completion(RequestRetryResult::retry(0));
                return;
            }
        }
        // The request must be in the list before the renewal starts, because startRenewal() can
        // fail right away and has to find it there to answer it.
        queue.requestsToRetry.emplace_back(request, std::move(completion));
        if (!queue.isRefreshing) {
            queue.isRefreshing = true;
            start = true;
        }
    }
    // Runs after queueLock is gone, since a renewal that fails at once takes queue.lock itself.
    if (start) startRenewal();
}

// Does nothing while a renewal is running. Setting the flag under the lock makes this caller the
// one that starts it.
void UnauthorizedRequestsHandler::refreshTokens() {
    {
        std::lock_guard queueLock(queue.lock);
        if (queue.isRefreshing) return;
        queue.isRefreshing = true;
    }
    startRenewal();
}

// The caller must have set isRefreshing already; the two outcome methods clear it.
void UnauthorizedRequestsHandler::startRenewal() {
    std::shared_ptr<Request<Tokens>> renewal;
    if (tokensRefresher) {
        renewal = tokensRefresher->refreshRequest(tokensStorage ? tokensStorage->tokens() : std::nullopt);
    }
    if (!renewal) {
        didFailRefreshingTokens(nullptr);
        return;
    }
    // The callbacks hold weak pointers, so a pending renewal does not keep the handler alive. For
    // weak_from_this() to work, a shared_ptr must own the handler.
    std::weak_ptr<UnauthorizedRequestsHandler> weakSelf = weak_from_this();
    renewal->onSuccess = [weakSelf](std::optional<Response<Tokens>> response) {
        auto self = weakSelf.lock();
        if (!self) return;
        if (response && response->data) {
            self->didRefreshTokens(*response->data);
        } else {
            // A success without decoded tokens has nothing to store, so it ends as a failure with
            // a null error.
            self->didFailRefreshingTokens(nullptr);
        }
    };
    renewal->onFailure = [weakSelf](std::optional<Response<Data>>, Error error) {
        if (auto self = weakSelf.lock()) self->didFailRefreshingTokens(error);
    };
    sendRefreshRequest(std::move(renewal));
}

// The callback holds the request by value, which keeps it and its two handlers alive until the
// answer arrives.
void UnauthorizedRequestsHandler::sendRefreshRequest(std::shared_ptr<Request<Tokens>> request) {
    platform::HttpDataTaskPtr task;
    try {
        std::weak_ptr<UnauthorizedRequestsHandler> weakSelf = weak_from_this();
        task = dataTask(*urlSession, *request, [weakSelf, request](DataResponsePtr response) {
            if (response->result() == DataResponse::Result::success) {
                request->didSucceed(*response);
                return;
            }
            // Errors of other types go through the mapper first, so that didFailRefreshingTokens()
            // can recognise a refused renew token by its kind.
            if (!errorAs<ClientAPIException>(response->error)) {
                auto self = weakSelf.lock();
                if (self && self->exceptionMapper) response->error = self->exceptionMapper->map(*request, *response);
            }
            request->didFail(*response);
        });
    } catch (...) {
        // If making the task throws, no callback will come. Failing here clears isRefreshing and
        // answers the waiting requests, which would otherwise stay parked.
        didFailRefreshingTokens(std::current_exception());
        return;
    }
    task->resume();
}

void UnauthorizedRequestsHandler::didRefreshTokens(const Tokens& tokens) {
    std::lock_guard lock(lock_);
    // The new tokens are stored before the completions run, so a replayed request can pick them
    // up.
    if (tokensStorage) tokensStorage->setTokens(tokens);
    std::lock_guard queueLock(queue.lock);
    for (auto& [request, completion] : queue.requestsToRetry) {
        // The mark makes retry() give up if the replayed request is refused again.
        request->replayedAfterRenewal = true;
        completion(RequestRetryResult::retry(0));
    }
    queue.requestsToRetry.clear();
    // Cleared under the same lock as the list, so a request refused meanwhile either is answered
    // above or finds the new token in storage.
    queue.isRefreshing = false;
}

// retry() can reach this through startRenewal() with lock_ held, so queue.lock is the one lock
// taken here.
void UnauthorizedRequestsHandler::didFailRefreshingTokens(const Error& error) {
    // Stays null for an error that is not a ClientAPIException; waiting requests are then refused
    // without a reason from the renewal.
    Error reported;
    if (const auto* exception = errorAs<ClientAPIException>(error)) {
        // A renew token the server refused is useless from now on, so the storage is told. After
        // other failures, such as a lost connection, the tokens stay for a later attempt.
        if (exception->kind() == ClientAPIException::Case::invalidRenewTokenException && tokensStorage) {
            tokensStorage->refreshTokensDidExpire();
        }
        reported = error;
    }
    std::lock_guard queueLock(queue.lock);
    for (auto& [request, completion] : queue.requestsToRetry) {
        completion(RequestRetryResult::doNotRetryWithError(reported));
    }
    queue.requestsToRetry.clear();
    queue.isRefreshing = false;
}

} // namespace clientapi
