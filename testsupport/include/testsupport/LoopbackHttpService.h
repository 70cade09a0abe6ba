#pragma once

#include "platform/http/HttpHeaders.h"
#include "testsupport/TestCertificates.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A latch a scripted response waits on, so a test decides when an answer goes out.
class Gate {
public:
    void open();
    // True once open; false when the (real-time) limit passed first.
    bool wait(std::chrono::milliseconds limit);
    bool isOpen() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// One request as the service received it.
struct RecordedRequest {
    std::uint64_t sequence = 0;     // arrival order, from 1
    std::string method;
    std::string path;               // without the query
    std::string query;              // the raw query text after "?", still escaped
    std::multimap<std::string, std::string> queryItems;  // decoded names and values
    platform::HttpHeaders headers;
    std::string body;
    std::string remoteAddress;
    int remotePort = 0;

    std::optional<std::string> header(const std::string& name) const { return headers.value(name); }
};

// What a route answers.
struct ScriptedResponse {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    platform::HttpHeaders headers;
    // Real time to wait before answering.
    std::chrono::milliseconds delay{0};
    // When set, the answer waits until the gate opens (at most 30 s).
    std::shared_ptr<Gate> gate;
    // Sends the status line and headers, then closes the connection without the body.
    bool drop = false;

    static ScriptedResponse json(int status, std::string body) {
        ScriptedResponse response;
        response.status = status;
        response.body = std::move(body);
        return response;
    }
};

// A real HTTP or HTTPS server on loopback (cpp-httplib) that plays scripted routes and
// records every request. Routes match the method and the exact path; one-shot answers
// queued with enqueue() go first, in order; anything unscripted answers 404 with an
// empty JSON object. Connections are kept alive as long as the client wants.
class LoopbackHttpService {
public:
    using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

    struct Options {
        bool https = false;
        // Certificates to serve with; a fresh set is made when https is on and none is given.
        std::shared_ptr<TestCertificates> certificates;
        std::string bindAddress = "127.0.0.1";
        // A fixed port; a free one is picked when 0.
        int port = 0;
        // When set, the listening socket is made inside this network namespace (needs
        // root): a gateway's service bound to an address only that namespace has.
        std::string networkNamespace;
        // PEM files to serve with instead of the certificates' server pair (a gateway's own
        // certificate, say); both or neither.
        std::filesystem::path certificateFile;
        std::filesystem::path keyFile;
        int workerThreads = 32;
        // Off for load runs (benchmarks), where keeping every request would only cost memory.
        bool recordRequests = true;
    };

    LoopbackHttpService();
    explicit LoopbackHttpService(Options options);
    // Stops the server and opens every gate so no handler stays blocked.
    ~LoopbackHttpService();
    LoopbackHttpService(const LoopbackHttpService&) = delete;
    LoopbackHttpService& operator=(const LoopbackHttpService&) = delete;

    void route(const std::string& method, const std::string& path, Handler handler);
    void respond(const std::string& method, const std::string& path, ScriptedResponse response);
    void enqueue(const std::string& method, const std::string& path, ScriptedResponse response);
    void setFallback(Handler handler);

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" or "https://localhost:<port>" (the name the certificate carries).
    std::string baseURL() const;
    std::string url(const std::string& pathAndQuery) const { return baseURL() + pathAndQuery; }
    const std::shared_ptr<TestCertificates>& certificates() const { return certificates_; }

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(const std::string& path) const;
    std::size_t requestCount() const;
    std::size_t requestCount(const std::string& path) const;
    // Waits (real time) until at least count requests (to path, when given) have arrived.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds limit,
                         const std::optional<std::string>& path = std::nullopt) const;
    void clearRequests();
    // Distinct client connections seen so far (a kept-alive connection counts once).
    std::size_t connectionCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::shared_ptr<TestCertificates> certificates_;
    bool https_ = false;
    int port_ = 0;
};

} // namespace testsupport
