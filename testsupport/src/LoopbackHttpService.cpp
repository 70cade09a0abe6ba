/*
 * Runs an HTTP or HTTPS server inside the test process, answers requests with scripted responses
 * and keeps a record of what arrived. The constructor binds the port first and only then starts
 * the listening thread, so port_ is known before any request comes in. The registered methods all
 * end in Impl::handle, which runs on the server's worker threads, records the request, picks an
 * answer and wakes waiting tests. One mutex in Impl guards the records, routes, queues and gates
 * that the workers share with the test's threads.
 */
#include "testsupport/LoopbackHttpService.h"

#include <httplib.h>

#include "platform/concurrency/DispatchQueue.h"
#include "platform/concurrency/RunLoop.h"

#include <poll.h>

#include <atomic>
#include <deque>
#include <set>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace testsupport {

// The flag changes under the mutex so that a waiter cannot miss it between testing it and going to
// sleep. Notifying after the unlock lets woken threads take the mutex at once.
void Gate::open() {
    {
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    opened_.notify_all();
}

bool Gate::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Tests the flag before sleeping, so a gate that is already open returns true immediately.
    // False means the limit passed with the gate still shut.
    return opened_.wait_for(lock, limit, [&] { return open_; });
}

bool Gate::isOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

struct LoopbackHttpService::Impl {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    // Set once the worker pool's threads exist: the server reports itself running before
    // it makes them, and a caller that went on at once would share the processor with
    // dozens of threads still starting.
    std::atomic<bool> workersStarted{false};

    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::vector<RecordedRequest> recorded;
    std::uint64_t sequence = 0;
    // Pairs of client address and port: several requests over one kept-alive connection share a
    // pair and count once.
    std::set<std::pair<std::string, int>> connections;
    // Keyed by method and path without the query, so GET /a?x=1 is looked up as {"GET", "/a"}.
    std::map<std::pair<std::string, std::string>, Handler> routes;
    // Scripts that serve one request each, oldest first. A used-up deque stays in the map, which
    // is why handle() also tests for empty.
    std::map<std::pair<std::string, std::string>, std::deque<ScriptedResponse>> queued;
    // Gates that held up a response, kept so that the destructor can release workers still waiting
    // on them.
    std::vector<std::shared_ptr<Gate>> gates;
    bool recording = true;
    Handler fallback = [](const RecordedRequest&) { return ScriptedResponse::json(404, "{}"); };

    void handle(const httplib::Request& request, httplib::Response& response) {
        RecordedRequest record;
        record.method = request.method;
        record.path = request.path;
        // The raw target still carries the query: /a?x=1 gives "x=1", and a target without a
        // question mark leaves the query empty.
        auto question = request.target.find('?');
        if (question != std::string::npos) record.query = request.target.substr(question + 1);
        for (const auto& [name, value] : request.params) record.queryItems.emplace(name, value);
        for (const auto& [name, value] : request.headers) {
            // cpp-httplib adds these itself; they were not on the wire.
            if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
            record.headers.add(name, value);
        }
        record.body = request.body;
        record.remoteAddress = request.remote_addr;
        record.remotePort = request.remote_port;

        ScriptedResponse scripted;
        {
            std::unique_lock lock(mutex);
            // Numbered and stored under one lock, so the sequence follows the order of the
            // records. The number advances even when recording is off.
            record.sequence = ++sequence;
            if (recording) recorded.push_back(record);
            connections.emplace(record.remoteAddress, record.remotePort);
            auto key = std::make_pair(record.method, record.path);
            auto queue = queued.find(key);
            // A queued script wins over a route, and a route over the fallback. With a 200 route
            // and one queued 500, the first request gets 500 and the second 200.
            if (queue != queued.end() && !queue->second.empty()) {
                scripted = std::move(queue->second.front());
                queue->second.pop_front();
            } else if (auto found = routes.find(key); found != routes.end()) {
                // The handler is copied because route() may replace the map entry once the lock is
                // gone. It runs unlocked so that it can call back into the service without
                // deadlock and does not hold up other requests.
                Handler handler = found->second;
                lock.unlock();
                scripted = handler(record);
            } else {
                Handler handler = fallback;
                lock.unlock();
                scripted = handler(record);
            }
        }
        // Comes before the gate and the delay, so a test can see that a request arrived while its
        // response is still held back.
        arrived.notify_all();
        if (scripted.gate) {
            {
                std::lock_guard lock(mutex);
                gates.push_back(scripted.gate);
            }
            // The result is ignored: if nobody opens the gate within 30 seconds, the response goes
            // out anyway.
            scripted.gate->wait(std::chrono::seconds(30));
        }
        if (scripted.delay.count() > 0) std::this_thread::sleep_for(scripted.delay);

        response.status = scripted.status;
        for (const auto& [name, value] : scripted.headers) response.set_header(name, value);
        if (scripted.drop) {
            // The provider fails on its first call, so the client is promised a body that never
            // comes. An empty body still announces one byte, because with length zero there would
            // be nothing to cut short.
            auto length = std::max<std::size_t>(scripted.body.size(), 1);
            response.set_content_provider(length, scripted.contentType,
                                          [](size_t, size_t, httplib::DataSink&) { return false; });
            return;
        }
        response.set_content(scripted.body, scripted.contentType);
    }
};

LoopbackHttpService::LoopbackHttpService() : LoopbackHttpService(Options{}) {}

LoopbackHttpService::LoopbackHttpService(Options options) : impl_(std::make_unique<Impl>()) {
    https_ = options.https;
    impl_->recording = options.recordRequests;
    if (https_) {
        // True when exactly one of the two files is given; both or neither pass.
        if (options.certificateFile.empty() != options.keyFile.empty()) {
            throw std::invalid_argument("loopback service: a certificate file needs its key file");
        }
        if (options.certificateFile.empty()) {
            certificates_ = options.certificates ? options.certificates : std::make_shared<TestCertificates>();
            options.certificateFile = certificates_->serverCertificate();
            options.keyFile = certificates_->serverKey();
        } else {
            // With files from the caller this may stay null; no certificates are generated then.
            certificates_ = options.certificates;
        }
        impl_->server = std::make_unique<httplib::SSLServer>(options.certificateFile.c_str(), options.keyFile.c_str());
    } else {
        impl_->server = std::make_unique<httplib::Server>();
    }
    auto& server = *impl_->server;
    if (!server.is_valid()) throw std::runtime_error("loopback service: server setup failed");
    int threads = options.workerThreads;
    auto* started = &impl_->workersStarted;
    // The server calls this on the listening thread and takes ownership of the pool. The
    // ThreadPool constructor creates the threads, so the flag is set only after it returns.
    server.new_task_queue = [threads, started] {
        auto* pool = new httplib::ThreadPool(static_cast<size_t>(threads));
        started->store(true);
        return pool;
    };
    server.set_tcp_nodelay(true);
    // With a low cap or a short timeout the server would close reused connections itself, and
    // connectionCount() would rise without the client's doing.
    server.set_keep_alive_max_count(1000000);
    server.set_keep_alive_timeout(30);
    auto* impl = impl_.get();
    auto handler = [impl](const httplib::Request& request, httplib::Response& response) { impl->handle(request, response); };
    // httplib sends HEAD requests to the Get handlers as well; handle() then looks them up under
    // "HEAD", not "GET".
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Patch(".*", handler);
    server.Delete(".*", handler);
    server.Options(".*", handler);
    // Gives the bound port, or -1 on failure. Port 0 lets the system choose a free one.
    auto bind = [&] {
        if (options.port == 0) return server.bind_to_any_port(options.bindAddress);
        return server.bind_to_port(options.bindAddress, options.port) ? options.port : -1;
    };
    if (options.networkNamespace.empty()) {
        port_ = bind();
    } else {
        // A socket belongs to the namespace of the thread that made it; only this short-lived
        // thread enters the namespace, so the rest of the process stays where it was.
        std::string error;
        std::thread([&] {
            int fd = ::open(("/var/run/netns/" + options.networkNamespace).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
                error = "cannot enter the network namespace " + options.networkNamespace;
            } else {
                port_ = bind();
            }
            if (fd >= 0) ::close(fd);
        }).join();
        if (!error.empty()) throw std::runtime_error("loopback service: " + error);
    }
    if (port_ <= 0) throw std::runtime_error("loopback service: cannot bind");
    // The socket is already bound, so this thread serves it in whatever namespace it was made.
    impl_->thread = std::thread([impl] { impl->server->listen_after_bind(); });
    // Waits for both signs of readiness, for at most 500 rounds of 2 ms, about one second.
    for (int i = 0; i < 500 && !(server.is_running() && impl_->workersStarted.load()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Gates open first: a worker parked on one could otherwise keep the join waiting for up to 30
// seconds, since the listening thread ends only after its workers do.
LoopbackHttpService::~LoopbackHttpService() {
    {
        std::lock_guard lock(impl_->mutex);
        for (auto& gate : impl_->gates) gate->open();
    }
    impl_->server->stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

void LoopbackHttpService::route(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[{method, path}] = std::move(handler);
}

void LoopbackHttpService::respond(const std::string& method, const std::string& path, ScriptedResponse response) {
    // Each request gets a copy of the response, but the copies share one gate: once open, it holds
    // up no later request either.
    route(method, path, [response = std::move(response)](const RecordedRequest&) { return response; });
}

void LoopbackHttpService::enqueue(const std::string& method, const std::string& path, ScriptedResponse response) {
    std::lock_guard lock(impl_->mutex);
    impl_->queued[{method, path}].push_back(std::move(response));
}

void LoopbackHttpService::setFallback(Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->fallback = std::move(handler);
}

std::string LoopbackHttpService::baseURL() const {
    return (https_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_);
}

std::vector<RecordedRequest> LoopbackHttpService::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded;
}

std::vector<RecordedRequest> LoopbackHttpService::requests(const std::string& path) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<RecordedRequest> matching;
    for (const auto& request : impl_->recorded) {
        if (request.path == path) matching.push_back(request);
    }
    return matching;
}

// Counts stored records, so it stays at zero when recording is switched off.
std::size_t LoopbackHttpService::requestCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded.size();
}

std::size_t LoopbackHttpService::requestCount(const std::string& path) const { return requests(path).size(); }

bool LoopbackHttpService::waitForRequests(std::size_t count, std::chrono::milliseconds limit,
                                          const std::optional<std::string>& path) const {
    // Reads the records, so the mutex must be held. It compares totals, not new arrivals: with two
    // requests already recorded, waiting for two succeeds at once.
    auto arrived = [&] {
        if (!path) return impl_->recorded.size() >= count;
        std::size_t n = 0;
        for (const auto& request : impl_->recorded) n += request.path == *path ? 1 : 0;
        return n >= count;
    };
    if (!platform::isMainThread()) {
        std::unique_lock lock(impl_->mutex);
        return impl_->arrived.wait_for(lock, limit, arrived);
    }
    // On the main thread, HTTP sessions driven from the main loop only move while its sources
    // are served: they are served here (their completions may queue main-queue blocks, which
    // stay queued for the test to run), so a request can reach the server while the test waits.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        {
            std::lock_guard lock(impl_->mutex);
            if (arrived()) return true;
        }
        // Checked after the predicate, so even a limit of zero looks at the records once.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pollfd sources{platform::RunLoop::sourcesFd(), POLLIN, 0};
        // Sources run without the mutex, so workers can record meanwhile. After serving some, the
        // loop tests again at once instead of sleeping.
        if (platform::RunLoop::sourceCount() > 0 && ::poll(&sources, 1, 1) > 0) {
            platform::RunLoop::runReadySources();
            continue;
        }
        std::unique_lock lock(impl_->mutex);
        // A short sleep that an arrival cuts short; the result is dropped because the loop tests
        // again at its top.
        impl_->arrived.wait_for(lock, std::chrono::milliseconds(1), arrived);
    }
}

// Routes, queued scripts and the sequence number stay. A connection that is still open counts
// again with its next request.
void LoopbackHttpService::clearRequests() {
    std::lock_guard lock(impl_->mutex);
    impl_->recorded.clear();
    impl_->connections.clear();
}

std::size_t LoopbackHttpService::connectionCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connections.size();
}

} // namespace testsupport
