#pragma once

#include "platform/concurrency/DispatchQueue.h"
#include "platform/http/HttpRequest.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

using HttpCompletion = std::function<void(HttpResult)>;

// Decides whether a TLS server is the expected one, from its host name and its leaf
// certificate's public key (DER SubjectPublicKeyInfo). Runs after the normal chain and
// host-name verification succeeded; returning false fails the request with
// serverCertificateUntrusted.
using HttpServerKeyCheck = std::function<bool(const std::string& host, const std::string& leafPublicKeyDER)>;

struct HttpSessionConfiguration {
    // Sent with every request unless the request sets a field of the same name.
    HttpHeaders additionalHeaders;
    // Certificates (PEM) to trust instead of the system's store. Verification stays on.
    std::optional<std::filesystem::path> trustedCertificates;
    HttpServerKeyCheck serverKeyCheck;
    // Open connections kept per host; further requests wait for one.
    long maximumConnectionsPerHost = 6;
    // Larger bodies fail with dataLengthExceedsMaximum.
    std::size_t maximumResponseBytes = 64u * 1024u * 1024u;
    // Where completions run; a serial queue of the session's own when absent. The main
    // queue drives the session from the main loop instead of an engine thread.
    QueuePtr callbackQueue;
    // Without a callback queue: run completions on the session's engine thread itself,
    // which is serial too and saves a thread switch per request. Only for completions that
    // do little and hand the rest on (they hold up every other transfer of the session).
    bool completionsOnEngineThread = false;
};

class HttpDataTask;
using HttpDataTaskPtr = std::shared_ptr<HttpDataTask>;

// An HTTP client session over libcurl: no cache, no cookies, connections kept alive and
// reused across its requests, TLS verification always on, redirects followed only within
// the same scheme, host and port (so credentials never travel to another host). The thread
// that resumes a task puts it on the wire; one engine thread per session takes in the
// answers, except for a session whose callback queue is the main queue: the main loop
// (RunLoop, or a UI toolkit watching its sources) takes those in and runs their completions
// at once, with no thread in between. Completions never run inside the caller's resume()
// or cancel().
class HttpSession {
public:
    explicit HttpSession(HttpSessionConfiguration configuration = {});
    // Cancels what is still running; those completions receive cancelled.
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // A suspended task for the request; resume() starts it.
    HttpDataTaskPtr dataTask(HttpRequest request, HttpCompletion completion);
    // The same for a request the caller keeps too (as the record of what was sent): the
    // task shares it instead of holding a copy.
    HttpDataTaskPtr dataTask(std::shared_ptr<const HttpRequest> request, HttpCompletion completion);

    const HttpSessionConfiguration& configuration() const;
    // Where completions run; nothing when they run on the engine thread.
    const QueuePtr& callbackQueue() const;

    class Engine;

private:
    std::shared_ptr<Engine> engine_;
};

// One exchange, created suspended by HttpSession::dataTask. Its completion runs exactly
// once, on the session's callback queue: with the response, with the transport error, or
// with cancelled when the task is cancelled or its session goes first.
class HttpDataTask : public std::enable_shared_from_this<HttpDataTask> {
    // Only a session makes tasks (in one allocation with their count).
    struct Key {
        explicit Key() = default;
    };

public:
    HttpDataTask(Key, HttpRequest request, HttpCompletion completion, std::weak_ptr<HttpSession::Engine> engine,
                 QueuePtr callbackQueue);
    HttpDataTask(Key, std::shared_ptr<const HttpRequest> request, HttpCompletion completion,
                 std::weak_ptr<HttpSession::Engine> engine, QueuePtr callbackQueue);
    HttpDataTask(const HttpDataTask&) = delete;
    HttpDataTask& operator=(const HttpDataTask&) = delete;

    void resume();
    void cancel();
    const HttpRequest& originalRequest() const { return *request_; }

private:
    friend class HttpSession;
    friend class HttpSession::Engine;
    // Hands the result to the completion once; later calls do nothing. runHere: the caller
    // is where completions run (the engine thread without a callback queue, the main thread
    // in a main-loop pass for a main-queue session), so it runs at once.
    void complete(HttpResult result, bool runHere = false);

    // The task's own request, or the one it shares with its caller; request_ names it.
    HttpRequest ownRequest_;
    std::shared_ptr<const HttpRequest> sharedRequest_;
    const HttpRequest* request_;
    HttpCompletion completion_;
    std::weak_ptr<HttpSession::Engine> engine_;
    QueuePtr callbackQueue_;
    std::atomic<bool> resumed_{false};
    std::atomic<bool> finished_{false};
    int redirects_ = 0;  // followed so far; the engine thread's alone
};

} // namespace platform
