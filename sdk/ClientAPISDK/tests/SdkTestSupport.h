/*
 * Test doubles and helpers for driving SDK requests and seeing how they end. A test builds a
 * configuration from fixed URLs, attaches an Outcome to a request with watch, executes it through
 * a manager, and pumps the main queue with runUntil until a callback has run. A manager from
 * makeRecordingManager also notes its sends and scheduled re-sends in a log, which several
 * managers may share. The last two helpers read the process-wide queue of requests waiting for a
 * token renewal, so what they report covers all managers and can outlast a single test.
 */
#pragma once

#include "ClientAPISDK/ClientAPIException.h"
#include "testsupport/MainQueueWait.h"
#include "ClientAPISDK/Configuration.h"
#include "ClientAPISDK/EndpointProtocol.h"
#include "ClientAPISDK/Manager.h"
#include "ClientAPISDK/Request.h"
#include "ClientAPISDK/TokensStorageExtension.h"

#include "platform/concurrency/RunLoop.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace sdktest {

using namespace clientapi;

class StaticURLProvider : public ConfigurationURLProvider {
public:
    StaticURLProvider(std::optional<std::string> auth, std::optional<std::string> api)
        : auth_(std::move(auth)), api_(std::move(api)) {}
    std::optional<std::string> authBaseURL() override { return auth_; }
    std::optional<std::string> apiBaseURL() override { return api_; }

private:
    std::optional<std::string> auth_;
    std::optional<std::string> api_;
};

// A storage whose access token is the stored token, counting expiry hooks.
class TestTokensStorage : public TokensStorageExtension {
public:
    // The tokens are read once into a local, so the check and the access see the same value even
    // if the storage changes meanwhile. The result is empty both when nothing is stored and when
    // the stored tokens lack an access token.
    std::optional<std::string> accessToken() const override {
        auto current = tokens();
        return current ? current->token : std::nullopt;
    }
    // Counts the call and then empties the storage, so a test can check both that the hook ran and
    // that no stale tokens remain. The counter is atomic, so the hook may run on a thread other
    // than the test's.
    void refreshTokensDidExpire() override {
        ++expiries;
        setTokens(std::nullopt);
    }
    std::atomic<int> expiries{0};
};

class TestEndpoint : public EndpointProtocol {
public:
    explicit TestEndpoint(std::string path, HTTPMethod method = HTTPMethod::get,
                          std::optional<Parameters> parameters = std::nullopt, bool json = true,
                          std::optional<HeaderDictionary> headers = std::nullopt)
        : path_(std::move(path)), method_(method), parameters_(std::move(parameters)), json_(json),
          headers_(std::move(headers)) {}
    std::string path() const override { return path_; }
    std::optional<HeaderDictionary> headers() const override { return headers_; }
    std::optional<Parameters> parameters() const override { return parameters_; }
    HTTPMethod method() const override { return method_; }
    bool usesJSONEncoding() const override { return json_; }

private:
    std::string path_;
    HTTPMethod method_;
    std::optional<Parameters> parameters_;
    bool json_;
    std::optional<HeaderDictionary> headers_;
};

// What one request's callbacks saw.
template <typename T>
struct Outcome {
    // At most one of success and failure is filled by a correct run. Both stay empty until a
    // callback arrives.
    std::optional<Response<T>> success;
    std::optional<Response<Data>> failureResponse;
    Error failure;
    // A plain int without a lock, like the other fields: the callbacks are expected on the main
    // thread, which is also the one that reads them.
    int calls = 0;
    bool onMainThread = true;

    bool done() const { return calls > 0; }
    // Null when there was no failure or when the error is of another type, such as a
    // URLBuildError, so tests check for null before reading the case or code.
    const ClientAPIException* exception() const { return errorAs<ClientAPIException>(failure); }
};

// Replaces both callbacks of the request, so call it before execute and once per request. The
// callbacks share ownership of the outcome, which keeps it valid even if the test has let go of it
// by the time they run.
template <typename T>
std::shared_ptr<Outcome<T>> watch(const std::shared_ptr<Request<T>>& request) {
    auto outcome = std::make_shared<Outcome<T>>();
    request->onSuccess = [outcome](std::optional<Response<T>> response) {
        ++outcome->calls;
        // The flag starts true and is combined with each call, so one callback off the main thread
        // leaves it false for good.
        outcome->onMainThread = outcome->onMainThread && platform::isMainThread();
        outcome->success = std::move(response);
    };
    request->onFailure = [outcome](std::optional<Response<Data>> response, Error error) {
        ++outcome->calls;
        outcome->onMainThread = outcome->onMainThread && platform::isMainThread();
        outcome->failureResponse = std::move(response);
        outcome->failure = error;
    };
    return outcome;
}

// Callbacks on the main queue run only while the main thread pumps it, so a plain sleep would
// never see them. The result must be checked, since the wait gives up at the limit.
inline bool runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return testsupport::runMainQueueUntil(predicate, limit);
}

// For example, code 1001 without a message gives {"errors":{"code":1001}}. The message is inserted
// without escaping, so it must not contain quotes or backslashes.
inline std::string errorBody(int code, const std::string& message = "") {
    return message.empty() ? R"({"errors":{"code":)" + std::to_string(code) + "}}"
                           : R"({"errors":{"code":)" + std::to_string(code) + R"(,"message":")" + message + R"("}})";
}

} // namespace sdktest

#include "ClientAPISDK/NetworkSession.h"
#include "ClientAPISDK/RequestInterceptor.h"
#include "ClientAPISDK/UnauthorizedRequestsQueue.h"

#include <mutex>
#include <vector>

namespace sdktest {

// A network session that notes every send (in one list shared by several sessions) and
// every scheduled re-send.
class RecordingSession : public NetworkSession {
public:
    struct Log {
        std::mutex mutex;
        // Raw pointers that serve for identity and order alone. The log owns no request, so a test
        // must keep its requests alive while comparing them.
        std::vector<const DataRequest*> sends;
        std::atomic<int> scheduled{0};

        std::vector<const DataRequest*> snapshot() {
            std::lock_guard lock(mutex);
            return sends;
        }
        void clear() {
            std::lock_guard lock(mutex);
            sends.clear();
        }
    };

    RecordingSession(std::shared_ptr<platform::HttpSession> urlSession, std::shared_ptr<RequestInterceptor> interceptor,
                     std::shared_ptr<ExceptionMapExtension> mapper, std::shared_ptr<Log> log)
        : NetworkSession(std::move(urlSession), std::move(interceptor), std::move(mapper)), log_(std::move(log)) {}

    // The entry is made before the request is moved into the base call, which also puts it ahead
    // of anything that send triggers. The inner block frees the lock first, so sessions sharing
    // the log do not wait for each other's sending.
    void send(DataRequestPtr request) override {
        {
            std::lock_guard lock(log_->mutex);
            log_->sends.push_back(request.get());
        }
        NetworkSession::send(std::move(request));
    }

protected:
    void scheduleResend(DataRequestPtr request, double delaySeconds) override {
        NetworkSession::scheduleResend(std::move(request), delaySeconds);
        // Counted after the base call returns, so a test that sees the new count may advance a
        // virtual clock knowing the re-send is already scheduled.
        ++log_->scheduled;
    }

private:
    std::shared_ptr<Log> log_;
};

// A manager over a recording session, built the way Manager builds its own.
inline std::shared_ptr<Manager> makeRecordingManager(const std::shared_ptr<Configuration>& configuration,
                                                     const std::shared_ptr<TokensStorageExtension>& storage,
                                                     const std::shared_ptr<RecordingSession::Log>& log,
                                                     Extensions extensions = std::nullopt,
                                                     std::shared_ptr<TokensRefreshExtension> refresher = nullptr) {
    // The mapper and the refresher are resolved once and then passed on, so the interceptor and
    // the manager work with the same objects. Resolving them separately could give each its own.
    auto mapper = Manager::resolvedMapper(nullptr);
    refresher = Manager::resolvedRefresher(std::move(refresher), configuration);
    auto interceptor = std::make_shared<RequestInterceptor>(nullptr, configuration, storage, refresher, mapper,
                                                            Manager::retryPolicies(extensions));
    auto session = std::make_shared<RecordingSession>(makeURLSession(*configuration), interceptor, mapper, log);
    return std::make_shared<Manager>(session, configuration, storage, refresher, mapper, extensions);
}

inline std::size_t parkedRequests() {
    // The queue's own lock is taken because requests can be parked from other threads while the
    // test polls.
    auto& queue = UnauthorizedRequestsQueue::shared();
    std::lock_guard lock(queue.lock);
    return queue.requestsToRetry.size();
}

inline bool renewalRunning() {
    auto& queue = UnauthorizedRequestsQueue::shared();
    std::lock_guard lock(queue.lock);
    return queue.isRefreshing;
}

} // namespace sdktest
