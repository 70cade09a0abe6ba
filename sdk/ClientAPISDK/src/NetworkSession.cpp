#include "ClientAPISDK/NetworkSession.h"

#include "ClientAPISDK/DefaultHeaders.h"
#include "ClientAPISDK/RequestInterceptor.h"

#include "platform/concurrency/DispatchQueue.h"
#include "platform/http/HttpCallbackBatch.h"

#include <atomic>
#include <chrono>

namespace clientapi {

namespace {
// Re-sends wait here. One serial queue keeps requests that are answered together (the
// replays after a token renewal) going out in the order they were answered; a send only
// builds the request and hands it to the HTTP engine, so nothing waits behind a slow one.
const platform::QueuePtr& resendQueue() {
    static const platform::QueuePtr queue = platform::DispatchQueue::makeSerial("ClientAPISDK.resend");
    return queue;
}

// Answers with a body this large are decoded on a queue of their own, not on the queue the
// callbacks run on (the main queue): a catalogue of 20,000 gateways takes over half a second
// to decode, time in which the user interface could neither draw nor take input. Smaller
// bodies decode in well under a millisecond, less than the hand-off would cost.
constexpr std::size_t decodeApartBytes = 256 * 1024;

const platform::QueuePtr& decodeQueue() {
    static const platform::QueuePtr queue = platform::DispatchQueue::makeSerial("ClientAPISDK.decode");
    return queue;
}

// Answers handed to the decode queue whose callbacks are not on the main queue yet.
std::atomic<int> answersApart{0};

// Ends an answer (decodes it, for a success, and queues its callback) so that callbacks
// still reach the main queue in the order the answers were judged. A large answer goes
// apart, and while one is apart every later answer follows it there: the hand-off itself
// is queued with the callbacks judged before it, and the decode queue keeps the order from
// there on.
template <typename End>
void endAnswer(bool large, End end) {
    if (!large && answersApart.load() == 0) {
        end();
        return;
    }
    ++answersApart;
    platform::HttpCallbackBatch::post(platform::DispatchQueue::main(), [end = std::move(end)]() mutable {
        decodeQueue()->async([end = std::move(end)]() mutable {
            end();
            --answersApart;
        });
    });
}

// The task behind dataTask; the completion is any callable taking a DataResponsePtr, held
// in the task's own completion with no wrapper of its own.
template <typename Completion>
platform::HttpDataTaskPtr makeDataTask(platform::HttpSession& session, const DataRequest& request,
                                       Completion completion) {
    // One request, shared by the task that sends it and the response that records it.
    auto sent = std::make_shared<const platform::HttpRequest>(request.asURLRequest());
    return session.dataTask(sent, [sent, completion = std::move(completion)](platform::HttpResult result) mutable {
        std::optional<Data> body;
        std::optional<platform::HttpResponse> raw;
        if (result.response) {
            body = std::move(result.response->body);
            result.response->body.clear();
            raw = std::move(result.response);
        }
        Error error = result.error ? std::make_exception_ptr(*result.error) : nullptr;
        completion(std::make_shared<DataResponse>(std::move(sent), std::move(body), std::move(raw), std::move(error)));
    });
}
} // namespace

platform::HttpDataTaskPtr dataTask(platform::HttpSession& session, const DataRequest& request,
                                   std::function<void(DataResponsePtr)> completion) {
    return makeDataTask(session, request, std::move(completion));
}

std::shared_ptr<platform::HttpSession> makeURLSession(const Configuration& configuration) {
    platform::HttpSessionConfiguration sessionConfiguration;
    sessionConfiguration.additionalHeaders = defaultHTTPHeaders(configuration);
    sessionConfiguration.trustedCertificates = configuration.trustedCertificates;
    // Answers are judged and decoded on the main queue, where every request's callbacks run
    // anyway: the session is then driven from the main run loop, so an answer reaches its
    // callback without a thread hand-off.
    sessionConfiguration.callbackQueue = platform::DispatchQueue::main();
    return std::make_shared<platform::HttpSession>(std::move(sessionConfiguration));
}

std::shared_ptr<NetworkSession> NetworkSession::make(const Configuration& configuration,
                                                     std::shared_ptr<RequestInterceptor> requestsInterceptor,
                                                     std::shared_ptr<ExceptionMapExtension> exceptionMapper) {
    return std::make_shared<NetworkSession>(makeURLSession(configuration), std::move(requestsInterceptor),
                                            std::move(exceptionMapper));
}

NetworkSession::NetworkSession(std::shared_ptr<platform::HttpSession> urlSession_,
                               std::shared_ptr<RequestInterceptor> requestsInterceptor_,
                               std::shared_ptr<ExceptionMapExtension> exceptionMapper_)
    : urlSession(std::move(urlSession_)), requestsInterceptor(std::move(requestsInterceptor_)),
      exceptionMapper(std::move(exceptionMapper_)) {}

void NetworkSession::send(DataRequestPtr request) {
    if (!request) return;
    if (requestsInterceptor) requestsInterceptor->adapt(request);
    platform::HttpDataTaskPtr task;
    try {
        std::weak_ptr<NetworkSession> weakSelf = weak_from_this();
        task = makeDataTask(*urlSession, *request, [weakSelf, request](DataResponsePtr response) {
            if (auto self = weakSelf.lock()) self->didReceive(std::move(response), request);
        });
    } catch (...) {
        // Nothing can be sent; the caller still hears of it through its failure callback.
        DataResponse unsent(std::nullopt, std::nullopt, std::nullopt, std::current_exception());
        request->didFail(unsent);
        return;
    }
    task->resume();
}

void NetworkSession::didReceive(DataResponsePtr response, DataRequestPtr request) {
    if (response->result() == DataResponse::Result::success) {
        const bool large = response->responseData && response->responseData->size() >= decodeApartBytes;
        endAnswer(large, [request = std::move(request), response = std::move(response)] { request->didSucceed(*response); });
        return;
    }
    if (exceptionMapper) response->error = exceptionMapper->map(*request, *response);
    retryIfNeeded(std::move(request), std::move(response));
}

void NetworkSession::retryIfNeeded(DataRequestPtr request, DataResponsePtr response) {
    int statusCode = response->statusCode();
    Error error = response->error;
    std::weak_ptr<NetworkSession> weakSelf = weak_from_this();
    RetryCompletion completion = [weakSelf, request, response](RequestRetryResult result) {
        switch (result.kind) {
        case RequestRetryResult::Kind::retry:
            ++request->retryCount;
            if (auto self = weakSelf.lock()) self->scheduleResend(request, result.delay);
            break;
        case RequestRetryResult::Kind::doNotRetryWithError:
            if (result.error) response->error = result.error;
            endAnswer(false, [request, response] { request->didFail(*response); });
            break;
        case RequestRetryResult::Kind::doNotRetry:
            endAnswer(false, [request, response] { request->didFail(*response); });
            break;
        }
    };
    if (requestsInterceptor) {
        requestsInterceptor->retry(request, statusCode, error, std::move(completion));
    } else {
        completion(RequestRetryResult::doNotRetry());
    }
}

} // namespace clientapi

namespace clientapi {

void NetworkSession::scheduleResend(DataRequestPtr request, double delaySeconds) {
    std::weak_ptr<NetworkSession> weakSelf = weak_from_this();
    auto resend = [weakSelf, request] {
        if (auto self = weakSelf.lock()) self->send(request);
    };
    auto delay = std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(delaySeconds));
    if (delay.count() <= 0) {
        resendQueue()->async(std::move(resend));
    } else {
        resendQueue()->asyncAfter(delay, std::move(resend));
    }
}

} // namespace clientapi
