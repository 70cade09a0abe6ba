#include "platform/http/HttpSession.h"

#include "concurrency/src/MainQueue.h"
#include "platform/http/HttpCallbackBatch.h"
#include "platform/base/SignalStack.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <system_error>
#include <cmath>
#include <deque>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform {

namespace {

constexpr int maximumRedirects = 10;
constexpr std::size_t idleHandlesKept = 16;
// Engine passes that may take in answers before the completions gathered so far run.
constexpr int completionPassesHeld = 4;
// Hosts whose (empty) bookkeeping stays for the next request; beyond that it goes when idle.
constexpr std::size_t hostsKept = 16;

void initializeCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

int transferIndexInSSLContext() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// CR, LF and NUL would end the header line early and let a value smuggle in fields of its own.
std::string headerSafe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '\r' && c != '\n' && c != '\0') out.push_back(c);
    }
    return out;
}

struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    bool operator==(const Origin&) const = default;
};

std::optional<Origin> originOf(const std::string& url) {
    CURLU* handle = curl_url();
    if (!handle) return std::nullopt;
    std::optional<Origin> origin;
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            Origin o{scheme, host, port};
            std::transform(o.host.begin(), o.host.end(), o.host.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            origin = o;
        }
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(handle);
    return origin;
}

// "host:port" of a URL, as libcurl groups connections: the name in lower case, without
// user information, with the scheme's default port when none is written. Written into key,
// whose buffer is reused from request to request.
void connectionKey(std::string_view url, std::string& key) {
    key.clear();
    auto schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) {
        key.assign(url);
        return;
    }
    std::string_view scheme = url.substr(0, schemeEnd);
    std::string_view authority = url.substr(schemeEnd + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    for (char c : authority) key.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    auto colon = key.rfind(':');
    auto bracket = key.rfind(']');
    if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) {
        bool secure = scheme.size() == 5 && (scheme[4] == 's' || scheme[4] == 'S');
        key += secure ? ":443" : ":80";
    }
}

// "Name:" removes a field libcurl would add; "Name;" sends it with an empty value.
std::optional<std::string> headerLine(std::string_view name, std::string_view value, bool suppress) {
    std::string cleanName = headerSafe(name);
    if (cleanName.empty() || cleanName.find(':') != std::string::npos) return std::nullopt;
    std::string cleanValue = headerSafe(value);
    if (cleanValue.empty()) return cleanName + (suppress ? ":" : ";");
    return cleanName + ": " + cleanValue;
}

bool suppressible(std::string_view name) {
    return HttpHeaders::namesEqual(name, "Content-Type") || HttpHeaders::namesEqual(name, "Expect");
}

bool isRedirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// Whether the environment names a proxy, or hosts to reach without one, in any variable
// libcurl reads for HTTP and HTTPS ("HTTP_PROXY" too, though libcurl ignores it, so a
// name it may read in some version is never overlooked).
bool environmentNamesProxy() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
        if (std::getenv(name)) return true;
    }
    return false;
}

} // namespace

// The header lines of requests that carry the same fields (and a body or none), built once
// and shared by every transfer that sends them. When sharedLines is set, the list ends in
// the session's own lines, which are not this one's to free.
struct HeaderLines {
    HttpHeaders fields;
    bool hasBody = false;
    // Whether libcurl is to ask for (and decode) compressed answers.
    bool acceptEncoding = false;
    curl_slist* list = nullptr;
    const curl_slist* sharedLines = nullptr;

    HeaderLines() = default;
    HeaderLines(const HeaderLines&) = delete;
    HeaderLines& operator=(const HeaderLines&) = delete;
    ~HeaderLines() {
        if (sharedLines) {
            for (curl_slist* line = list; line; line = line->next) {
                if (line->next == sharedLines) {
                    line->next = nullptr;
                    break;
                }
            }
            if (list == sharedLines) list = nullptr;
        }
        curl_slist_free_all(list);
    }
};

// One easy handle and the state of the request on it (one per redirect hop). Kept with its
// handle between requests: the options that point at it are set once, and an option is set
// again only when a request needs another value than the handle holds.
struct Transfer {
    HttpDataTaskPtr task;
    // The task's own request on the first hop (the task outlives the transfer), the hop's
    // own copy after a redirect.
    const HttpRequest* request = nullptr;
    std::optional<HttpRequest> redirected;
    CURL* easy = nullptr;
    std::shared_ptr<const HeaderLines> headerLines;
    // The response's header lines so far (see readHeader); the buffer is kept for the next.
    std::string responseHeaderLines;
    std::string responseBody;
    std::size_t maximumBytes = 0;
    const HttpServerKeyCheck* serverKeyCheck = nullptr;
    std::string host;
    // The connections it counts against: its entry in the engine's hosts.
    void* hostEntry = nullptr;
    // Its place in the engine's list of transfers on the wire.
    std::size_t activeIndex = 0;
    bool keyRejected = false;
    bool tooLarge = false;
    char errorBuffer[CURL_ERROR_SIZE];

    // What the handle holds from its last request.
    std::string setURL;
    long setTimeoutMs = -1;
    bool setPlainGet = false;
    int setAcceptEncoding = -1;
    // The list the handle points at: the same list (at the same address) is not set again.
    const curl_slist* setHeaderLines = nullptr;

    explicit Transfer(CURL* handle) : easy(handle) { errorBuffer[0] = '\0'; }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
    }
};

namespace {

size_t writeBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    size_t bytes = size * count;
    if (transfer->responseBody.size() + bytes > transfer->maximumBytes) {
        transfer->tooLarge = true;
        return 0;
    }
    transfer->responseBody.append(data, bytes);
    return bytes;
}

size_t readHeader(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    size_t bytes = size * count;
    std::string_view line(data, bytes);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new response begins (after "100 Continue", or the next hop): forget earlier fields.
        transfer->responseHeaderLines.clear();
        return bytes;
    }
    // Kept as lines in one buffer, split into fields only if someone reads them.
    if (line.empty()) return bytes;
    transfer->responseHeaderLines.append(line);
    transfer->responseHeaderLines.push_back('\n');
    return bytes;
}

int verifyServerKey(int preverified, X509_STORE_CTX* store) {
    if (!preverified) return 0;
    if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* transfer = ssl ? static_cast<Transfer*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), transferIndexInSSLContext()))
                         : nullptr;
    if (!transfer || !transfer->serverKeyCheck || !*transfer->serverKeyCheck) return 1;
    X509* leaf = X509_STORE_CTX_get_current_cert(store);
    unsigned char* der = nullptr;
    int length = leaf ? i2d_X509_PUBKEY(X509_get_X509_PUBKEY(leaf), &der) : -1;
    bool accepted = false;
    if (length > 0) {
        std::string key(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
        accepted = (*transfer->serverKeyCheck)(transfer->host, key);
    }
    OPENSSL_free(der);
    if (!accepted) {
        transfer->keyRejected = true;
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    return 1;
}

CURLcode prepareSSLContext(CURL*, void* context, void* user) {
    auto* sslContext = static_cast<SSL_CTX*>(context);
    SSL_CTX_set_ex_data(sslContext, transferIndexInSSLContext(), user);
    SSL_CTX_set_verify(sslContext, SSL_VERIFY_PEER, verifyServerKey);
    return CURLE_OK;
}

} // namespace

class HttpSession::Engine : public std::enable_shared_from_this<HttpSession::Engine> {
    struct Host;
    using HostEntry = std::pair<const std::string, Host>;
    // A socket of libcurl's: what it is waited on for (0: not in the set) and where.
    struct Watched {
        std::uint32_t events = 0;
        // Left in the set between transfers (see watchSocket).
        bool parked = false;
        // Opened by openSocket: closeSocket will see it close.
        bool connection = false;
        // On the main loop: its source there, and the registration's key.
        MainQueue::SourceId source = 0;
        std::uint64_t key = 0;
    };

public:
    explicit Engine(HttpSessionConfiguration configuration) : configuration_(std::move(configuration)) {
        if (configuration_.callbackQueue) {
            callbackQueue_ = configuration_.callbackQueue;
            onMainLoop_ = callbackQueue_ == DispatchQueue::main();
        } else if (!configuration_.completionsOnEngineThread) {
            callbackQueue_ = DispatchQueue::makeSerial("HttpSession");
        }
        timerFd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
        if (timerFd_ < 0) throw std::system_error(errno, std::generic_category(), "HttpSession");
        if (!onMainLoop_) {
            // The engine thread's own set: its wake-ups, the timer and libcurl's sockets.
            epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
            wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (epollFd_ < 0 || wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "HttpSession");
            for (int fd : {wakeFd_, timerFd_}) {
                epoll_event event{};
                event.events = EPOLLIN;
                event.data.fd = fd;
                ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event);
            }
        }
    }

    ~Engine() {
        stop();
        idle_.clear();
        if (template_) curl_easy_cleanup(template_);
        // Closes the connections (see closeSocket): their sources leave the main loop first.
        if (multi_) curl_multi_cleanup(multi_);
        if (sharedLines_) curl_slist_free_all(sharedLines_);
        for (auto& [socket, watched] : watched_) {
            if (watched.source) mainQueueImpl().removeSource(watched.source);
        }
        // Any thread may do this: the main loop's set lets go of the timer at once.
        if (timerSource_) mainQueueImpl().removeSource(timerSource_);
        for (int fd : {timerFd_, wakeFd_, epollFd_}) {
            if (fd >= 0) ::close(fd);
        }
    }

    // A session whose completions run on the main queue is driven from the main loop: its
    // timer and libcurl's sockets are sources of the loop's own, so one wait of the main
    // thread says which socket is ready, and no engine thread starts.
    void attachToMainLoop() {
        if (!onMainLoop_) return;
        timerSource_ = mainQueueImpl().addSource(timerFd_, EPOLLIN, [weak = weak_from_this()](std::uint32_t) {
            if (auto self = weak.lock()) self->serviceTimer();
        });
        if (timerSource_ == 0) throw std::system_error(errno, std::generic_category(), "HttpSession");
    }

    const HttpSessionConfiguration& configuration() const { return configuration_; }
    const QueuePtr& callbackQueue() const { return callbackQueue_; }

    // When the engine is free, the caller's thread puts the request on the wire itself (under
    // the engine's lock), so a request costs the engine thread no wake-up; that thread wakes
    // only for the answer. When the engine thread is busy, the request is handed to it instead
    // of waiting for the lock: it starts the request before it next sleeps.
    void submit(HttpDataTaskPtr task) {
        std::call_once(curlPrepared_, [this] { prepareCurl(); });
        if (onMainLoop_) {
            submitOnMainLoop(std::move(task));
            return;
        }
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock()) {
            if (threadStarted_.load(std::memory_order_acquire) && handOver(task)) return;
            lock.lock();
        }
        bool wake = false;
        {
            if (!stopping_) {
                if (!thread_.joinable()) {
                    thread_ = platform::SignalStack::thread([self = shared_from_this()] { self->run(); });
                    threadStarted_.store(true, std::memory_order_release);
                }
                // What was handed over earlier goes first, so requests start in resume order.
                bool launched = startHandedOver();
                // Only a transfer put on the wire needs libcurl driven here; one that waits for
                // a connection is started by the engine thread when one frees. Driving libcurl
                // for nothing would take in other transfers' answers on this thread, hold the
                // lock the engine thread needs and cost it a wake-up to deliver them.
                launched = start(task, std::nullopt) || launched;
                if (launched) pump();
                // What ended at once (a malformed URL, say) completes on the engine thread.
                wake = !ready_.empty();
                task = nullptr;
            }
            lock.unlock();
        }
        if (wake) signal();
        if (task) task->complete({std::nullopt, HttpError(HttpErrorCode::cancelled, "the session is gone")});
    }

    void abort(const HttpDataTaskPtr& task) {
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            auto found = std::find_if(active_.begin(), active_.end(),
                                      [&](const auto& transfer) { return transfer->task == task; });
            if (found != active_.end()) {
                recycle(retire(found->get()));
            } else {
                dropWaiting(task);
            }
            pump();
            wake = !ready_.empty();
        }
        if (!wake) return;
        if (onMainLoop_) {
            scheduleMainLoopDelivery();
        } else {
            signal();
        }
    }

    // Called by the session's destructor (on any thread, the engine's own included).
    void stop() {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            stopping_ = true;
        }
        if (!onMainLoop_) signal();
        if (thread_.joinable()) {
            if (thread_.get_id() == std::this_thread::get_id()) {
                // The last owner let go inside a completion: the engine thread finishes the
                // loop it is in, cancels what is left and ends; it keeps the engine alive.
                thread_.detach();
            } else {
                thread_.join();
            }
            return;
        }
        cancelEverything();
    }

private:
    // Any thread. The request goes on the wire here; its answer is taken in by the main
    // thread when the epoll set turns readable. What ends at once is never completed inside
    // the caller's resume(): it waits for the main loop's next pass.
    void submitOnMainLoop(HttpDataTaskPtr task) {
        bool deliver = false;
        {
            std::lock_guard lock(mutex_);
            if (!stopping_) {
                if (start(task, std::nullopt)) pump();
                deliver = !ready_.empty();
                task = nullptr;
            }
        }
        if (deliver) scheduleMainLoopDelivery();
        if (task) task->complete({std::nullopt, HttpError(HttpErrorCode::cancelled, "the session is gone")});
    }

    // Main thread, when the timer fires: runs libcurl's timers, then the completions of what
    // ended, in the order it ended.
    void serviceTimer() {
        {
            std::lock_guard lock(mutex_);
            // Emptied even once stopped: left readable it would wake the loop again and again.
            std::uint64_t expirations = 0;
            [[maybe_unused]] auto read = ::read(timerFd_, &expirations, sizeof expirations);
            if (stopping_) return;
            timerDeadline_.reset();
            int running = 0;
            curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
            pump();
            collectReady();
        }
        deliverOnMainLoop();
    }

    // Main thread, when a socket is ready: hands it to libcurl, then runs the completions of
    // what ended, in the order it ended. key names the registration the wait found ready.
    void serviceSocket(int socket, std::uint64_t key, std::uint32_t ready) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            auto found = watched_.find(socket);
            // Closed since the wait found it ready (its number may name another socket now).
            if (found == watched_.end() || found->second.key != key) return;
            socketReady(socket, found->second, ready);
            pump();
            collectReady();
        }
        deliverOnMainLoop();
    }

    // Under the lock, main thread: what ended joins the completions waiting to run there.
    void collectReady() {
        for (auto& entry : ready_) mainLoopReady_.push_back(std::move(entry));
        ready_.clear();
    }

    // Main thread. One at a time from the shared list, so a completion that runs a nested
    // loop (which may deliver more) never sees a later completion before an earlier one.
    void deliverOnMainLoop() {
        while (mainLoopReadyNext_ < mainLoopReady_.size()) {
            auto [task, result] = std::move(mainLoopReady_[mainLoopReadyNext_++]);
            if (mainLoopReadyNext_ == mainLoopReady_.size()) {
                // All taken: the list starts again, keeping its room.
                mainLoopReady_.clear();
                mainLoopReadyNext_ = 0;
            }
            task->complete(std::move(result), true);
        }
    }

    // What ended outside a main-loop pass (at once in resume(), or taken in by a cancel)
    // completes in a block of its own on the main queue.
    void scheduleMainLoopDelivery() {
        if (deliveryScheduled_.exchange(true)) return;
        DispatchQueue::main()->async([weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            self->deliveryScheduled_.store(false);
            {
                std::lock_guard lock(self->mutex_);
                // Once stopped, what had ended got its own result from cancelEverything.
                if (!self->stopping_) self->collectReady();
            }
            self->deliverOnMainLoop();
        });
    }

    // False once the session has stopped taking requests.
    bool handOver(const HttpDataTaskPtr& task) {
        {
            std::lock_guard lock(handedOverMutex_);
            if (handOverClosed_) return false;
            handedOver_.push_back(task);
            // One wake-up covers everything handed over until the engine takes it in, and an
            // engine thread that is not about to sleep takes it in at the end of its pass.
            if (handOverSignalled_) return true;
            handOverSignalled_ = true;
        }
        if (engineSleeping_.load()) signal();
        return true;
    }

    bool hasHandedOver() {
        std::lock_guard lock(handedOverMutex_);
        return !handedOver_.empty();
    }

    // Under the lock: starts what was handed over; true when any of it was added to libcurl.
    bool startHandedOver() {
        std::vector<HttpDataTaskPtr> tasks;
        {
            std::lock_guard lock(handedOverMutex_);
            if (handedOver_.empty()) return false;
            tasks.swap(handedOver_);
            handOverSignalled_ = false;
        }
        bool launched = false;
        for (const auto& task : tasks) launched = start(task, std::nullopt) || launched;
        return launched;
    }

    // Wakes the engine thread.
    void signal() {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
    }

    // libcurl says which of its sockets to watch; they go into the set that is waited on (the
    // engine thread's, or the main loop's), while other threads change it.
    //
    // A kept-alive connection is let go after every transfer and watched again for the next
    // one: one only read from stays in the set, parked, so its next transfer costs no
    // system call. A parked socket that becomes readable (the server closed it) leaves the
    // set then (see socketReady). Only connections are parked, since closeSocket sees them
    // close; libcurl's other sockets (a resolver's) close right after their removal here.
    static int watchSocket(CURL*, curl_socket_t socket, int what, void* user, void*) {
        auto* self = static_cast<Engine*>(user);
        auto found = self->watched_.find(socket);
        if (what == CURL_POLL_REMOVE) {
            if (found == self->watched_.end()) return 0;
            Watched& watched = found->second;
            if (watched.connection && watched.events == EPOLLIN) {
                watched.parked = true;
                return 0;
            }
            self->unwatch(socket, watched);
            if (!watched.connection) self->watched_.erase(found);
            return 0;
        }
        const std::uint32_t events = ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
        if (found == self->watched_.end()) found = self->watched_.emplace(socket, Watched{}).first;
        Watched& watched = found->second;
        watched.parked = false;
        // A parked connection taken up again for the next request is in the set already.
        // Sockets are looked up by number (watched_), so nothing is assigned to them in libcurl.
        if (watched.events != events) self->watch(socket, watched, events);
        return 0;
    }

    // Under the lock: the socket is waited on for these events from now on.
    void watch(int socket, Watched& watched, std::uint32_t events) {
        if (onMainLoop_) {
            auto& loop = mainQueueImpl();
            if (watched.source && loop.modifySource(watched.source, events)) {
                watched.events = events;
                return;
            }
            if (watched.source) loop.removeSource(watched.source);
            const std::uint64_t key = ++registrations_;
            watched.source = loop.addSource(socket, events, [weak = weak_from_this(), socket, key](std::uint32_t ready) {
                if (auto self = weak.lock()) self->serviceSocket(socket, key, ready);
            });
            watched.key = key;
            watched.events = watched.source ? events : 0;
            return;
        }
        epoll_event event{};
        event.data.fd = socket;
        event.events = events;
        int operation = watched.events ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
        if (::epoll_ctl(epollFd_, operation, socket, &event) != 0) {
            // One closed elsewhere (gone from the set), or in it already.
            operation = errno == EEXIST ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
            ::epoll_ctl(epollFd_, operation, socket, &event);
        }
        watched.events = events;
    }

    // Under the lock: the socket is waited on no more.
    void unwatch(int socket, Watched& watched) {
        if (watched.source) {
            mainQueueImpl().removeSource(watched.source);
            watched.source = 0;
        } else if (watched.events && epollFd_ >= 0) {
            ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, socket, nullptr);
        }
        watched.events = 0;
        watched.parked = false;
    }

    // Under the lock: hands libcurl what a socket is ready for. A parked connection that
    // turns readable (the server closed it) leaves the set instead: libcurl finds it dead
    // when it next looks at it.
    void socketReady(int socket, Watched& watched, std::uint32_t ready) {
        if (watched.parked) {
            unwatch(socket, watched);
            return;
        }
        int flags = ((ready & EPOLLIN) ? CURL_CSELECT_IN : 0) | ((ready & EPOLLOUT) ? CURL_CSELECT_OUT : 0) |
                    ((ready & (EPOLLERR | EPOLLHUP)) ? CURL_CSELECT_ERR : 0);
        int running = 0;
        curl_multi_socket_action(multi_, socket, flags, &running);
    }

    // libcurl opens its connections here (under the lock): they are the sockets closeSocket
    // sees close, the only ones that may stay in the set between transfers.
    static curl_socket_t openSocket(void* user, curlsocktype, curl_sockaddr* address) {
        auto* self = static_cast<Engine*>(user);
        int socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (socket < 0) return CURL_SOCKET_BAD;
        Watched& watched = self->watched_[socket];
        // An entry under this number is of a socket closed without a word to us: its
        // registration went with it, and it is forgotten.
        if (watched.source) mainQueueImpl().removeSource(watched.source);
        watched = Watched{};
        watched.connection = true;
        return socket;
    }

    // libcurl closes its connections here (under the lock, or in the destructor), and its
    // entry goes with it, so an entry never outlives its socket to name another that took
    // the number. The main loop's set is shared: the socket leaves it before it closes.
    // The engine thread's own loses it with the close.
    static int closeSocket(void* user, curl_socket_t socket) {
        auto* self = static_cast<Engine*>(user);
        if (auto found = self->watched_.find(socket); found != self->watched_.end()) {
            if (found->second.source) mainQueueImpl().removeSource(found->second.source);
            self->watched_.erase(found);
        }
        return ::close(socket);
    }

    // Under the lock, after any change: runs libcurl's timers that are due, takes in what
    // ended (results go to ready_), and sets the timer for the next one.
    void pump() {
        long timeout = -1;
        for (int rounds = 0; rounds < 64; ++rounds) {
            int queued = 0;
            bool ended = false;
            while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
                if (message->msg == CURLMSG_DONE) {
                    finish(message->easy_handle, message->data.result);
                    ended = true;
                }
            }
            timeout = -1;
            curl_multi_timeout(multi_, &timeout);
            if (timeout != 0 && !ended) break;
            if (timeout == 0) {
                int running = 0;
                curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
            }
        }
        armTimer(timeout);
    }

    // The timer is only ever brought forward: one that fires early or finds nothing due
    // costs a look (and is set again), where setting it on every change would cost each
    // request a system call.
    void armTimer(long timeout) {
        if (timeout < 0) return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
        if (timerDeadline_ && *timerDeadline_ <= deadline) return;
        timerDeadline_ = deadline;
        itimerspec when{};
        // Zero would disarm the timer: what is due now fires after a nanosecond.
        long long nanoseconds = std::max<long long>(1, static_cast<long long>(timeout) * 1000000LL);
        when.it_value.tv_sec = static_cast<time_t>(nanoseconds / 1000000000LL);
        when.it_value.tv_nsec = static_cast<long>(nanoseconds % 1000000000LL);
        ::timerfd_settime(timerFd_, 0, &when, nullptr);
    }

    // Under the lock: hands libcurl what epoll reported.
    void takeIn(const epoll_event* events, int count) {
        int running = 0;
        for (int i = 0; i < count; ++i) {
            const int fd = events[i].data.fd;
            const std::uint32_t what = events[i].events;
            std::uint64_t drained = 0;
            if (fd == wakeFd_ || fd == timerFd_) {
                [[maybe_unused]] auto read = ::read(fd, &drained, sizeof drained);
                if (fd == timerFd_) {
                    timerDeadline_.reset();
                    curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
                }
                continue;
            }
            // One not found was closed since the wait.
            if (auto watched = watched_.find(fd); watched != watched_.end()) socketReady(fd, watched->second, what);
        }
    }

    void run() {
        std::array<epoll_event, 32> events{};
        std::vector<std::pair<HttpDataTaskPtr, HttpResult>> ready;
        int passesHeld = 0;
        for (;;) {
            // Completions wait while answers keep arriving (a few passes at most, and only while
            // transfers remain on the wire): the next requests go out first, and one hand-over
            // to the callback queue carries more completions.
            int timeout = ready.empty() ? -1 : 0;
            if (timeout < 0) {
                // Announced before the last look at what was handed over: a request handed
                // over after that look sees the flag and wakes this thread.
                engineSleeping_.store(true);
                if (hasHandedOver()) timeout = 0;
            }
            int count = ::epoll_wait(epollFd_, events.data(), static_cast<int>(events.size()), timeout);
            engineSleeping_.store(false);
            {
                std::lock_guard lock(mutex_);
                if (stopping_) {
                    // Ended before the stop: they keep their own results (see cancelEverything).
                    ready_.insert(ready_.begin(), std::make_move_iterator(ready.begin()), std::make_move_iterator(ready.end()));
                    break;
                }
                takeIn(events.data(), count);
                startHandedOver();
                pump();
                ready.insert(ready.end(), std::make_move_iterator(ready_.begin()), std::make_move_iterator(ready_.end()));
                ready_.clear();
                // Nothing left on the wire: nothing to wait for before the completions run.
                if (active_.empty()) passesHeld = completionPassesHeld;
            }
            if (ready.empty() || (count > 0 && ++passesHeld < completionPassesHeld)) continue;
            passesHeld = 0;
            // Outside the lock: a completion may start the next request at once. What the
            // pass ended reaches each callback queue as one block, in the order it ended.
            {
                HttpCallbackBatch batch;
                for (auto& [task, result] : ready) task->complete(std::move(result), !callbackQueue_);
            }
            ready.clear();
        }
        cancelEverything();
    }

    // Once stopped: every task still on the wire or waiting completes with cancelled; what
    // had already ended gets its own result.
    void cancelEverything() {
        std::lock_guard lock(mutex_);
        std::vector<HttpDataTaskPtr> handedOver;
        {
            std::lock_guard closing(handedOverMutex_);
            handOverClosed_ = true;
            handedOver.swap(handedOver_);
        }
        for (const auto& task : handedOver) {
            task->complete({std::nullopt, HttpError(HttpErrorCode::cancelled, "the session is gone")});
        }
        for (auto& [task, result] : ready_) task->complete(std::move(result));
        ready_.clear();
        for (auto& transfer : active_) {
            curl_multi_remove_handle(multi_, transfer->easy);
            transfer->task->complete({std::nullopt, HttpError(HttpErrorCode::cancelled, "the session is gone")});
        }
        active_.clear();
        for (auto& [key, host] : hosts_) {
            for (auto& [task, request] : host.waiting) {
                task->complete({std::nullopt, HttpError(HttpErrorCode::cancelled, "the session is gone")});
            }
        }
        lastHost_ = nullptr;
        hosts_.clear();
    }

    // What is the same for every transfer of the session, set once on a handle that new
    // handles are copied from.
    // On the first request rather than when the session is made: a program makes its sessions
    // at start, and libcurl (with the TLS libraries it brings, see LazyLibrary.h) is then
    // loaded and set up only once something is sent.
    void prepareCurl() {
        initializeCurlOnce();
        multi_ = curl_multi_init();
        // The per-host limit is the engine's own (see start): libcurl 7.88 parks transfers
        // over CURLMOPT_MAX_HOST_CONNECTIONS in a pending list and can lose the wake-up that
        // should start them once a connection frees, leaving them waiting until their time-out.
        curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, std::max(8L, configuration_.maximumConnectionsPerHost * 4));
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, watchSocket);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        prepareTemplate();
        // The session's own fields as header lines, once; a request's list ends in them.
        for (const auto& [name, value] : configuration_.additionalHeaders) {
            if (auto line = headerLine(name, value, suppressible(name))) {
                sharedLines_ = curl_slist_append(sharedLines_, line->c_str());
            }
        }
    }

    void prepareTemplate() {
        template_ = curl_easy_init();
        if (!template_) return;
        CURL* easy = template_;
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, openSocket);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, closeSocket);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, writeBody);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, readHeader);
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // Without a proxy variable in the environment, "no proxy" is said once here: libcurl
        // would otherwise look up five variables for every transfer (walking the environment
        // each time) to find the same nothing. With one set, libcurl reads them as before.
        if (!environmentNamesProxy()) {
            curl_easy_setopt(easy, CURLOPT_PROXY, "");
            curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
        }
        if (configuration_.trustedCertificates) {
            curl_easy_setopt(easy, CURLOPT_CAINFO, configuration_.trustedCertificates->c_str());
            curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
        }
        if (configuration_.serverKeyCheck) {
            curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, prepareSSLContext);
            // A resumed TLS session skips certificate checks, so every connection shows its key.
            curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        }
    }

    // A kept transfer's handle still holds the session's options and those that point at the
    // transfer; a new one is copied from the template and pointed at its transfer once.
    std::unique_ptr<Transfer> takeTransfer() {
        if (!idle_.empty()) {
            auto transfer = std::move(idle_.back());
            idle_.pop_back();
            return transfer;
        }
        CURL* easy = template_ ? curl_easy_duphandle(template_) : nullptr;
        if (!easy) return nullptr;
        auto transfer = std::make_unique<Transfer>(easy);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorBuffer);
        curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
        if (configuration_.serverKeyCheck) curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, transfer.get());
        transfer->maximumBytes = configuration_.maximumResponseBytes;
        transfer->serverKeyCheck = &configuration_.serverKeyCheck;
        return transfer;
    }

    // Under the lock: takes the transfer off the wire and out of the list, and frees its
    // host's slot (the host's next waiting request takes it). The caller hands it to
    // recycle once it has read what it needs.
    std::unique_ptr<Transfer> retire(Transfer* transfer) {
        if (!transfer || transfer->activeIndex >= active_.size() || active_[transfer->activeIndex].get() != transfer) {
            return nullptr;
        }
        curl_multi_remove_handle(multi_, transfer->easy);
        const std::size_t index = transfer->activeIndex;
        std::unique_ptr<Transfer> owned = std::move(active_[index]);
        if (index + 1 != active_.size()) {
            active_[index] = std::move(active_.back());
            active_[index]->activeIndex = index;
        }
        active_.pop_back();
        releaseSlot(owned->hostEntry);
        owned->hostEntry = nullptr;
        return owned;
    }

    static Transfer* transferOf(CURL* easy) {
        char* transfer = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
        return reinterpret_cast<Transfer*>(transfer);
    }

    // Keeps the transfer and its handle for the next request, dropping what belonged to the
    // request that ended; beyond the kept number both go.
    void recycle(std::unique_ptr<Transfer> transfer) {
        if (!transfer || idle_.size() >= idleHandlesKept) return;
        transfer->task = nullptr;
        transfer->request = nullptr;
        transfer->redirected.reset();
        transfer->headerLines = nullptr;
        transfer->responseHeaderLines.clear();
        // An answer with unusually many header lines does not keep its room.
        if (transfer->responseHeaderLines.capacity() > 4096) transfer->responseHeaderLines.shrink_to_fit();
        transfer->responseBody.clear();
        idle_.push_back(std::move(transfer));
    }

    void releaseSlot(void* hostEntry) {
        if (!hostEntry) return;
        auto& entry = *static_cast<HostEntry*>(hostEntry);
        --entry.second.running;
        while (!entry.second.waiting.empty()) {
            auto [task, request] = std::move(entry.second.waiting.front());
            entry.second.waiting.pop_front();
            if (!task->finished_ && launch(task, std::move(request), entry)) return;
        }
        if (entry.second.running <= 0 && hosts_.size() > hostsKept) {
            if (lastHost_ == &entry) lastHost_ = nullptr;
            hosts_.erase(hosts_.find(entry.first));
        }
    }

    void dropWaiting(const HttpDataTaskPtr& task) {
        for (auto& [key, host] : hosts_) {
            auto found = std::find_if(host.waiting.begin(), host.waiting.end(),
                                      [&](const auto& entry) { return entry.first == task; });
            if (found != host.waiting.end()) {
                host.waiting.erase(found);
                return;
            }
        }
    }

    // Whether the URL begins with the scheme and authority of the last one start looked up
    // (and nothing more of an authority follows): its connection key is then the same.
    bool sameOriginAsLast(const std::string& url) const {
        const std::size_t length = lastOrigin_.size();
        if (!lastHost_ || url.size() < length || url.compare(0, length, lastOrigin_) != 0) return false;
        return url.size() == length || url[length] == '/' || url[length] == '?' || url[length] == '#';
    }

    void rememberOrigin(const std::string& url, HostEntry* entry) {
        const auto schemeEnd = url.find("://");
        if (schemeEnd == std::string::npos) {
            lastHost_ = nullptr;
            return;
        }
        lastOrigin_.assign(url, 0, std::min(url.size(), url.find_first_of("/?#", schemeEnd + 3)));
        lastHost_ = entry;
    }

    // request: nothing for the task's own request, the next hop's after a redirect. Over
    // the per-host limit it waits for a transfer to the same host to end.
    // True when libcurl has something new to do (the transfer was added, or it failed at once).
    bool start(const HttpDataTaskPtr& task, std::optional<HttpRequest> request) {
        if (task->finished_) return false;
        const std::string& url = request ? request->url : task->request_->url;
        HostEntry* entry = sameOriginAsLast(url) ? lastHost_ : nullptr;
        if (!entry) {
            connectionKey(url, keyScratch_);
            auto found = hosts_.find(keyScratch_);
            if (found == hosts_.end()) found = hosts_.emplace(keyScratch_, Host{}).first;
            entry = &*found;
            rememberOrigin(url, entry);
        }
        auto& host = entry->second;
        if (configuration_.maximumConnectionsPerHost > 0 && host.running >= configuration_.maximumConnectionsPerHost) {
            host.waiting.emplace_back(task, std::move(request));
            return false;
        }
        launch(task, std::move(request), *entry);
        return true;
    }

    // The header lines for a request's own fields: built once for each set of fields (and a
    // body or none) and shared by the requests that carry them, so a session whose requests
    // carry the same fields builds its lists once.
    std::shared_ptr<const HeaderLines> headerLinesFor(const HttpHeaders& fields, bool hasBody) {
        for (const auto& lines : headerLinesKept_) {
            if (lines && lines->hasBody == hasBody && lines->fields == fields) return lines;
        }
        auto lines = buildHeaderLines(fields, hasBody);
        headerLinesKept_[nextHeaderLines_] = lines;
        nextHeaderLines_ = (nextHeaderLines_ + 1) % headerLinesKept_.size();
        return lines;
    }

    std::shared_ptr<HeaderLines> buildHeaderLines(const HttpHeaders& fields, bool hasBody) const {
        auto built = std::make_shared<HeaderLines>();
        built->fields = fields;
        built->hasBody = hasBody;
        const HttpHeaders& session = configuration_.additionalHeaders;
        bool overrides = false;
        for (const auto& [name, value] : fields) {
            if (session.contains(name)) {
                overrides = true;
                break;
            }
        }
        auto has = [&](const char* name) { return fields.contains(name) || session.contains(name); };
        // Decode what the caller asked the server to compress, as the platform would.
        built->acceptEncoding = has("Accept-Encoding");

        curl_slist* lines = nullptr;
        auto append = [&](const std::optional<std::string>& line) {
            if (line) lines = curl_slist_append(lines, line->c_str());
        };
        if (!overrides) {
            // The request's own fields, then the session's (shared, built once).
            for (const auto& [name, value] : fields) append(headerLine(name, value, false));
            // libcurl would otherwise label every body as a form, and ask large ones to wait for "100 Continue".
            if (hasBody && !has("Content-Type")) append(std::string("Content-Type:"));
            if (!has("Expect")) append(std::string("Expect:"));
            if (sharedLines_) {
                built->sharedLines = sharedLines_;
                if (!lines) {
                    lines = sharedLines_;
                } else {
                    curl_slist* last = lines;
                    while (last->next) last = last->next;
                    last->next = sharedLines_;
                }
            }
        } else {
            // The request replaces some of the session's fields: the list is its own.
            HttpHeaders merged = session;
            for (const auto& [name, value] : fields) merged.remove(name);
            for (const auto& [name, value] : fields) merged.add(name, value);
            if (hasBody && !merged.contains("Content-Type")) merged.add("Content-Type", "");
            if (!merged.contains("Expect")) merged.add("Expect", "");
            for (const auto& [name, value] : merged) append(headerLine(name, value, suppressible(name) && !fields.contains(name)));
        }
        built->list = lines;
        return built;
    }

    // Puts the transfer on the wire; its host's slot is taken here and freed in retire.
    // False when no handle could be made (the task has then failed).
    bool launch(const HttpDataTaskPtr& task, std::optional<HttpRequest> request, HostEntry& hostEntry) {
        std::unique_ptr<Transfer> owned = takeTransfer();
        if (!owned) {
            ready_.emplace_back(task, HttpResult{std::nullopt, HttpError(HttpErrorCode::unknown, "cannot create a transfer")});
            return false;
        }
        ++hostEntry.second.running;
        Transfer* transfer = owned.get();
        CURL* easy = transfer->easy;
        transfer->hostEntry = &hostEntry;
        transfer->task = task;
        transfer->redirected = std::move(request);
        transfer->request = transfer->redirected ? &*transfer->redirected : task->request_;
        transfer->keyRejected = false;
        transfer->tooLarge = false;
        transfer->errorBuffer[0] = '\0';
        transfer->responseHeaderLines.clear();
        const HttpRequest& r = *transfer->request;
        if (configuration_.serverKeyCheck) {
            transfer->host.clear();
            if (auto origin = originOf(r.url)) transfer->host = origin->host;
        }

        // Only what differs from what the handle holds is set.
        if (transfer->setURL != r.url) {
            curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
            transfer->setURL = r.url;
        }
        auto timeoutMs = std::max<long>(1, static_cast<long>(r.timeout.count()));
        if (transfer->setTimeoutMs != timeoutMs) {
            curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, std::max<long>(1, (timeoutMs + 999) / 1000));
            transfer->setTimeoutMs = timeoutMs;
        }

        const bool plainGet = r.method == "GET" && !r.body;
        const bool hasBody = !plainGet && r.method != "HEAD";
        if (!(plainGet && transfer->setPlainGet)) {
            // What an earlier request on this handle may have set goes back to a plain GET first.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
            if (r.method == "HEAD") {
                curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
            } else if (hasBody) {
                if (r.body) {
                    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
                    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.body->data());
                } else if (r.method == "POST") {
                    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
                    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
                }
                if (r.method != "POST" || !r.body) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
            }
        }
        transfer->setPlainGet = plainGet;

        transfer->headerLines = headerLinesFor(r.headers, hasBody);
        const int acceptEncoding = transfer->headerLines->acceptEncoding ? 1 : 0;
        if (transfer->setAcceptEncoding != acceptEncoding) {
            curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, acceptEncoding ? "" : nullptr);
            transfer->setAcceptEncoding = acceptEncoding;
        }
        if (transfer->setHeaderLines != transfer->headerLines->list) {
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headerLines->list);
            transfer->setHeaderLines = transfer->headerLines->list;
        }

        transfer->activeIndex = active_.size();
        active_.push_back(std::move(owned));
        curl_multi_add_handle(multi_, easy);
        return true;
    }

    void finish(CURL* easy, CURLcode code) {
        auto transfer = retire(transferOf(easy));
        if (!transfer) return;
        conclude(*transfer, code);
        recycle(std::move(transfer));
    }

    // What an ended transfer gives: its task's result, or the next hop of a redirect.
    void conclude(Transfer& ended, CURLcode code) {
        Transfer* transfer = &ended;
        CURL* easy = transfer->easy;
        const HttpDataTaskPtr task = transfer->task;
        if (task->finished_) return;
        HttpResult result;
        if (code == CURLE_OK) {
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            char* effectiveUrl = nullptr;
            curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effectiveUrl);
            char* redirectUrl = nullptr;
            if (isRedirect(status)) curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &redirectUrl);
            if (redirectUrl) {
                std::string target = redirectUrl;
                auto from = originOf(transfer->request->url);
                auto to = originOf(target);
                if (from && to && *from == *to) {
                    if (++task->redirects_ > maximumRedirects) {
                        ready_.emplace_back(task, HttpResult{std::nullopt, HttpError(HttpErrorCode::httpTooManyRedirects, "too many redirects")});
                        return;
                    }
                    HttpRequest next = *transfer->request;
                    next.url = target;
                    bool toGet = (status == 303 && next.method != "HEAD") ||
                                 ((status == 301 || status == 302) && next.method == "POST");
                    if (toGet) {
                        next.method = "GET";
                        next.body.reset();
                        next.headers.remove("Content-Type");
                        next.headers.remove("Content-Length");
                    }
                    start(task, std::move(next));
                    return;
                }
                // Another host: the redirect is handed back as it is, never followed.
            }
            HttpResponse response;
            response.statusCode = static_cast<int>(status);
            if (effectiveUrl) {
                response.url = effectiveUrl;
            } else {
                response.url = transfer->request->url;
            }
            response.headers = HttpHeaders::fromReceivedLines(transfer->responseHeaderLines);
            response.body = std::move(transfer->responseBody);
            result.response = std::move(response);
        } else {
            long osErrno = 0;
            curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
            long verifyResult = 0;
            curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
            HttpErrorCode mapped = HttpError::codeFor(code, osErrno, verifyResult);
            if (transfer->keyRejected) mapped = HttpErrorCode::serverCertificateUntrusted;
            if (transfer->tooLarge) mapped = HttpErrorCode::dataLengthExceedsMaximum;
            std::string detail = transfer->errorBuffer[0] ? transfer->errorBuffer : curl_easy_strerror(code);
            result.error = HttpError(mapped, detail);
        }
        ready_.emplace_back(task, std::move(result));
    }

    HttpSessionConfiguration configuration_;
    QueuePtr callbackQueue_;
    // Made by the first request (prepareCurl), then left as they are.
    std::once_flag curlPrepared_;
    CURLM* multi_ = nullptr;
    CURL* template_ = nullptr;
    curl_slist* sharedLines_ = nullptr;

    int epollFd_ = -1;
    int wakeFd_ = -1;
    int timerFd_ = -1;
    std::thread thread_;
    // Driven from the main loop (see attachToMainLoop): the timer's source there.
    bool onMainLoop_ = false;
    MainQueue::SourceId timerSource_ = 0;
    // Main thread only: ended transfers whose completions are about to run there, the next
    // one at mainLoopReadyNext_.
    std::vector<std::pair<HttpDataTaskPtr, HttpResult>> mainLoopReady_;
    std::size_t mainLoopReadyNext_ = 0;
    std::atomic<bool> deliveryScheduled_{false};

    // Everything below, and every call on multi_, only under this lock: the engine thread
    // and the threads that submit or cancel take turns.
    std::mutex mutex_;
    bool stopping_ = false;
    // Set once the engine thread runs: only then can a request be handed over to it.
    std::atomic<bool> threadStarted_{false};
    // Requests resumed while the engine's lock was taken, in resume order; the engine thread
    // (or the next thread that takes the lock) starts them.
    std::mutex handedOverMutex_;
    std::vector<HttpDataTaskPtr> handedOver_;
    bool handOverSignalled_ = false;
    // Set while the engine thread sleeps (or is about to) in epoll_wait.
    std::atomic<bool> engineSleeping_{false};
    bool handOverClosed_ = false;
    // When the timer fires, if it is set.
    std::optional<std::chrono::steady_clock::time_point> timerDeadline_;
    // Ended transfers whose completions have yet to run (on the engine thread).
    std::vector<std::pair<HttpDataTaskPtr, HttpResult>> ready_;
    // On the wire, each at its activeIndex.
    std::vector<std::unique_ptr<Transfer>> active_;
    // libcurl's sockets, as this engine last set them in the set it waits on (see watchSocket).
    std::unordered_map<int, Watched> watched_;
    // Numbers the main loop's registrations of sockets, so a callback can tell its own.
    std::uint64_t registrations_ = 0;
    std::vector<std::unique_ptr<Transfer>> idle_;
    // Header lines built for recent requests' fields (see headerLinesFor), taken in turn.
    std::array<std::shared_ptr<const HeaderLines>, 4> headerLinesKept_;
    std::size_t nextHeaderLines_ = 0;
    // Where start writes a request's connection key.
    std::string keyScratch_;
    // The scheme and authority of the URL start last looked up, and its entry in hosts_:
    // a session's requests mostly go to one host, whose key is then not worked out again.
    std::string lastOrigin_;
    HostEntry* lastHost_ = nullptr;
    // Per connectionKey: transfers on the wire, and those waiting for one of them to end.
    struct Host {
        long running = 0;
        std::deque<std::pair<HttpDataTaskPtr, std::optional<HttpRequest>>> waiting;
    };
    std::unordered_map<std::string, Host> hosts_;
};

HttpSession::HttpSession(HttpSessionConfiguration configuration)
    : engine_(std::make_shared<Engine>(std::move(configuration))) {
    engine_->attachToMainLoop();
}

HttpSession::~HttpSession() { engine_->stop(); }

HttpDataTaskPtr HttpSession::dataTask(HttpRequest request, HttpCompletion completion) {
    return std::make_shared<HttpDataTask>(HttpDataTask::Key{}, std::move(request), std::move(completion), engine_,
                                          engine_->callbackQueue());
}

HttpDataTaskPtr HttpSession::dataTask(std::shared_ptr<const HttpRequest> request, HttpCompletion completion) {
    return std::make_shared<HttpDataTask>(HttpDataTask::Key{}, std::move(request), std::move(completion), engine_,
                                          engine_->callbackQueue());
}

const HttpSessionConfiguration& HttpSession::configuration() const { return engine_->configuration(); }

const QueuePtr& HttpSession::callbackQueue() const { return engine_->callbackQueue(); }

HttpDataTask::HttpDataTask(Key, HttpRequest request, HttpCompletion completion, std::weak_ptr<HttpSession::Engine> engine,
                           QueuePtr callbackQueue)
    : ownRequest_(std::move(request)), request_(&ownRequest_), completion_(std::move(completion)),
      engine_(std::move(engine)), callbackQueue_(std::move(callbackQueue)) {}

HttpDataTask::HttpDataTask(Key, std::shared_ptr<const HttpRequest> request, HttpCompletion completion,
                           std::weak_ptr<HttpSession::Engine> engine, QueuePtr callbackQueue)
    : sharedRequest_(request ? std::move(request) : std::make_shared<const HttpRequest>()),
      request_(sharedRequest_.get()), completion_(std::move(completion)), engine_(std::move(engine)),
      callbackQueue_(std::move(callbackQueue)) {}

void HttpDataTask::resume() {
    if (resumed_.exchange(true) || finished_) return;
    if (auto engine = engine_.lock()) {
        engine->submit(shared_from_this());
    } else {
        complete({std::nullopt, HttpError(HttpErrorCode::cancelled, "the session is gone")});
    }
}

void HttpDataTask::cancel() {
    if (finished_) return;
    complete({std::nullopt, HttpError(HttpErrorCode::cancelled, "cancelled")});
    if (auto engine = engine_.lock(); engine && resumed_) engine->abort(shared_from_this());
}

void HttpDataTask::complete(HttpResult result, bool runHere) {
    if (finished_.exchange(true)) return;
    auto completion = std::move(completion_);
    completion_ = nullptr;
    if (!completion) return;
    if (runHere) {
        completion(std::move(result));
        return;
    }
    // Without a callback queue, what does not come from the engine (a cancellation, a
    // session going away) still never runs on the caller's thread.
    const QueuePtr& queue = callbackQueue_ ? callbackQueue_ : DispatchQueue::global();
    HttpCallbackBatch::post(queue, [completion = std::move(completion), result = std::move(result)]() mutable {
        completion(std::move(result));
    });
}

} // namespace platform
