#include "IKEv2NetworkSDK/ServerValidationOperation.h"

#include "IKEv2NetworkSDK/IKEv2NetworkSDKConfiguration.h"
#include "IKEv2NetworkSDK/ServerValidator.h"
#include "platform/concurrency/DispatchQueue.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace ikev2 {

namespace {

const char* caseName(ServerValidationOperation::Exception exception) {
    using E = ServerValidationOperation::Exception;
    switch (exception) {
    case E::invalidServerIdentity: return "invalidServerIdentity";
    case E::missingValidationUrl: return "missingValidationUrl";
    case E::missingLocalKey: return "missingLocalKey";
    case E::missingLocalAnchorCert: return "missingLocalAnchorCert";
    case E::missingServerIdentity: return "missingServerIdentity";
    case E::serverUnreachable: return "serverUnreachable";
    }
    return "serverUnreachable";
}

void debug(const std::string& text) {
    if (auto logger = IKEv2NetworkSDKConfiguration::logger()) logger->debug(text);
}

// What one handshake found out; reached from OpenSSL's callbacks through the context's ex data.
struct TrustCheck {
    std::vector<uint8_t> anchor;
    bool presented = false;
    std::optional<std::string> evaluationError;
    std::vector<uint8_t> chainEnd;
};

int trustCheckIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

std::vector<uint8_t> der(X509* certificate) {
    unsigned char* out = nullptr;
    const int length = i2d_X509(certificate, &out);
    if (length <= 0) return {};
    std::vector<uint8_t> bytes(out, out + length);
    OPENSSL_free(out);
    return bytes;
}

int verifyPeer(int preverified, X509_STORE_CTX* store) {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* check = ssl ? static_cast<TrustCheck*>(SSL_get_ex_data(ssl, trustCheckIndex())) : nullptr;
    if (!check) return 0;
    check->presented = true;
    if (!preverified) {
        if (!check->evaluationError) {
            check->evaluationError = X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
        }
        return 0;
    }
    if (X509_STORE_CTX_get_error_depth(store) == 0) {
        STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(store);
        const int count = chain ? sk_X509_num(chain) : 0;
        check->chainEnd = count > 0 ? der(sk_X509_value(chain, count - 1)) : std::vector<uint8_t>{};
    }
    return 1;
}

// One client context for every check of the process: making one costs more than the
// handshake's own work. It trusts nothing by itself; each check brings its own store.
SSL_CTX* clientContext() {
    static SSL_CTX* context = [] {
        SSL_CTX* made = SSL_CTX_new(TLS_client_method());
        if (made) {
            SSL_CTX_set_min_proto_version(made, TLS1_2_VERSION);
            SSL_CTX_set_session_cache_mode(made, SSL_SESS_CACHE_OFF);  // every check sees a full chain
            SSL_CTX_set_options(made, SSL_OP_NO_TICKET);
        }
        return made;
    }();
    return context;
}

// A store that holds only the stored root; the caller owns one reference. Parsing the
// root costs more than half a handshake, so the store of the last root is kept and used
// again while the stored root is byte for byte the same (stores are never changed).
X509_STORE* anchorStore(const std::vector<uint8_t>& anchor) {
    static std::mutex mutex;
    static std::vector<uint8_t> keptAnchor;
    static X509_STORE* kept = nullptr;
    std::lock_guard lock(mutex);
    if (!kept || keptAnchor != anchor) {
        const unsigned char* p = anchor.data();
        X509* root = d2i_X509(nullptr, &p, static_cast<long>(anchor.size()));
        X509_STORE* store = root ? X509_STORE_new() : nullptr;
        if (!root || !store || X509_STORE_add_cert(store, root) != 1) {
            if (store) X509_STORE_free(store);
            if (root) X509_free(root);
            return nullptr;
        }
        X509_free(root);
        if (kept) X509_STORE_free(kept);
        kept = store;
        keptAnchor = anchor;
    }
    return X509_STORE_up_ref(kept) == 1 ? kept : nullptr;
}

enum class Handshake { done, refused, failed };

// The TLS handshake over a connected socket, within the deadline; the gateway must prove
// the name or address the check was asked for.
Handshake handshake(int socket, const std::string& host, TrustCheck& check, X509_STORE* store,
                    std::chrono::steady_clock::time_point deadline) {
    SSL_CTX* context = clientContext();
    SSL* ssl = context ? SSL_new(context) : nullptr;
    if (!ssl) {
        X509_STORE_free(store);
        return Handshake::failed;
    }
    SSL_set0_verify_cert_store(ssl, store);  // the SSL object owns the store from here
    SSL_set_ex_data(ssl, trustCheckIndex(), &check);
    SSL_set_verify(ssl, SSL_VERIFY_PEER, verifyPeer);
    std::string bare = host;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    unsigned char address[sizeof(in6_addr)];
    const bool literal =
        ::inet_pton(AF_INET, bare.c_str(), address) == 1 || ::inet_pton(AF_INET6, bare.c_str(), address) == 1;
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const bool named = literal ? X509_VERIFY_PARAM_set1_ip_asc(param, bare.c_str()) == 1
                               : X509_VERIFY_PARAM_set1_host(param, bare.c_str(), 0) == 1 &&
                                     SSL_set_tlsext_host_name(ssl, bare.c_str()) == 1;
    if (!named || SSL_set_fd(ssl, socket) != 1) {
        SSL_free(ssl);
        return Handshake::failed;
    }
    Handshake outcome = Handshake::failed;
    for (;;) {
        const int result = SSL_connect(ssl);
        if (result == 1) {
            outcome = Handshake::done;
            break;
        }
        const int error = SSL_get_error(ssl, result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            const long verified = SSL_get_verify_result(ssl);
            if (!check.evaluationError && verified != X509_V_OK) {
                check.evaluationError = X509_verify_cert_error_string(verified);
            }
            outcome = check.evaluationError ? Handshake::refused : Handshake::failed;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd wait{socket, static_cast<short>(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) break;
    }
    SSL_free(ssl);
    return outcome;
}

// What the check concludes from the handshake.
ServerValidationOperation::Result verdict(Handshake outcome, const TrustCheck& check) {
    using Error = ServerValidationOperation::Error;
    using Exception = ServerValidationOperation::Exception;
    switch (outcome) {
    case Handshake::done:
        if (!check.presented) return {false, std::make_exception_ptr(Error(Exception::missingServerIdentity))};
        if (!check.chainEnd.empty() && check.chainEnd == check.anchor) return {true, nullptr};
        return {false, std::make_exception_ptr(Error(Exception::invalidServerIdentity))};
    case Handshake::refused:
        return {false, std::make_exception_ptr(Error(Exception::invalidServerIdentity, check.evaluationError))};
    case Handshake::failed: break;
    }
    return {false, std::make_exception_ptr(Error(Exception::serverUnreachable))};
}

// A gateway named by an address: the connection to its certificate endpoint is begun here,
// without waiting for it to be made; the handshake's first message is written as soon as it
// is (see handshake), so building that message and connecting overlap. -1 when the address
// is not a literal one (a name goes through libcurl's resolver) or the connect fails at once.
int beginConnect(const std::string& serverIp, bool& literal) {
    std::string bare = serverIp;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    sockaddr_storage address{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (::inet_pton(AF_INET, bare.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(4443);
        length = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, bare.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(4443);
        length = sizeof(sockaddr_in6);
    } else {
        literal = false;
        return -1;
    }
    literal = true;
    const int socket = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (socket < 0) return -1;
    const int one = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), length) != 0 && errno != EINPROGRESS) {
        ::close(socket);
        return -1;
    }
    return socket;
}

// The URL of the certificate endpoint, when the address forms one whose host is exactly
// that address (so no address can smuggle in another host, a path or credentials).
std::optional<std::string> validationUrl(const std::string& serverIp) {
    if (serverIp.empty()) return std::nullopt;
    for (char c : serverIp) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == ':' || c == '[' || c == ']';
        if (!ok) return std::nullopt;
    }
    const std::string url = "https://" + serverIp + ":4443/cert";
    CURLU* handle = curl_url();
    if (!handle) return std::nullopt;
    std::optional<std::string> result;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_PORT, &port, 0) == CURLUE_OK && host && port &&
        std::string(host) == serverIp && std::string(port) == "4443") {
        result = url;
    }
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(handle);
    return result;
}

} // namespace

ServerValidationOperation::Error::Error(Exception exception, std::optional<std::string> trustError)
    : platform::CodedError("IKEv2NetworkSDK.ServerValidationOperation.Exception", static_cast<long>(exception),
                           trustError ? std::string(caseName(exception)) + " (" + *trustError + ")"
                                      : std::string(caseName(exception))),
      exception_(exception),
      trustError_(std::move(trustError)) {}

std::string ServerValidationOperation::Result::description() const {
    if (success) return "success(true)";
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return std::string("failure(") + e.what() + ")";
    }
    return "failure(<nil>)";
}

std::shared_ptr<ServerValidationOperation> ServerValidationOperation::make(std::string serverIp, Completion completion,
                                                                           std::weak_ptr<ServerValidator> delegate) {
    std::shared_ptr<ServerValidationOperation> operation(
        new ServerValidationOperation(std::move(serverIp), std::move(completion), std::move(delegate)));
    operation->start();
    return operation;
}

ServerValidationOperation::ServerValidationOperation(std::string serverIp, Completion completion,
                                                     std::weak_ptr<ServerValidator> delegate)
    : delegate_(std::move(delegate)), serverIp_(std::move(serverIp)), completionHandler_(std::move(completion)) {}

ServerValidationOperation::~ServerValidationOperation() = default;

bool ServerValidationOperation::isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

void ServerValidationOperation::start() {
    debug("[IKEv2NetworkSDK][ServerValidationOperation] Starting server validation");
    if (serverIp_ == "127.0.0.1") {
        debug("[IKEv2NetworkSDK][ServerValidationOperation] Skipping validation because server IP is localhost");
        finish({true, nullptr});
        return;
    }
    auto url = validationUrl(serverIp_);
    if (delegate_.expired() || !url) {
        finish({false, std::make_exception_ptr(Error(Exception::missingValidationUrl))});
        return;
    }
    static std::once_flag curlReady;
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // A gateway named by an address is called now, on this thread: the TCP handshake then
    // runs in the kernel while a pool thread wakes up for the rest (on a busy machine that
    // wake-up alone takes milliseconds).
    bool literal = false;
    const int socket = beginConnect(serverIp_, literal);
    // The handshake runs on one of the shared pool's threads (one already waiting costs
    // less to wake than a new thread to start); the operation keeps itself alive there
    // until it has finished, which it always does within the time-out.
    platform::DispatchQueue::global()->async(
        [self = shared_from_this(), url = *url, timeout = ServerValidator::requestTimeout(), socket, literal] {
            self->run(url, timeout, socket, literal);
        });
}

void ServerValidationOperation::run(std::string url, double timeout, int socket, bool literal) {
    // OpenSSL writes to the socket itself: a gateway that hangs up mid-handshake must not
    // end the process. The pool's thread gets its signal mask back as it was, without a
    // SIGPIPE raised meanwhile.
    struct PipeSignalHeld {
        sigset_t pipe;
        sigset_t previous;
        PipeSignalHeld() {
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, &previous);
        }
        ~PipeSignalHeld() {
            sigset_t pending;
            if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
                const timespec none{0, 0};
                sigtimedwait(&pipe, nullptr, &none);
            }
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        }
    } held;
    TrustCheck check;
    auto anchor = ServerValidator::localAnchorCertificate();
    X509_STORE* store = anchor ? anchorStore(*anchor) : nullptr;
    if (!store) {
        if (socket >= 0) ::close(socket);
        finish({false, std::make_exception_ptr(Error(Exception::missingLocalAnchorCert))});
        return;
    }
    check.anchor = std::move(*anchor);
    const auto begun = std::chrono::steady_clock::now();
    const auto deadline = begun + std::chrono::milliseconds(static_cast<long>(timeout * 1000.0));
    Handshake outcome = Handshake::failed;
    char timing[96] = {0};
    if (literal) {
        if (socket >= 0) {
            outcome = handshake(socket, serverIp_, check, store, deadline);
            ::close(socket);
            std::snprintf(timing, sizeof timing, "handshake done after %.1f ms",
                          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count());
        } else {
            X509_STORE_free(store);
        }
    } else if (CURL* curl = curl_easy_init()) {
        // A name: libcurl finds and connects to the gateway (its resolver, its time-out); the
        // handshake over that connection is OpenSSL's own, with the process's kept context.
        const std::string plain = "http://" + url.substr(std::string("https://").size());
        const long milliseconds = static_cast<long>(timeout * 1000.0);
        curl_easy_setopt(curl, CURLOPT_URL, plain.c_str());
        curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);  // the handshake is all the check needs
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, milliseconds);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, milliseconds);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
        curl_socket_t connection = CURL_SOCKET_BAD;
        if (curl_easy_perform(curl) == CURLE_OK &&
            curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &connection) == CURLE_OK && connection != CURL_SOCKET_BAD) {
            const auto connected = std::chrono::steady_clock::now();
            outcome = handshake(connection, serverIp_, check, store, deadline);
            std::snprintf(timing, sizeof timing, "connected after %.1f ms, handshake done after %.1f ms",
                          std::chrono::duration<double, std::milli>(connected - begun).count(),
                          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count());
        } else {
            X509_STORE_free(store);
        }
        curl_easy_cleanup(curl);  // closes the connection
    } else {
        X509_STORE_free(store);
    }
    finish(verdict(outcome, check));
    // After the verdict, which the connect waits for.
    if (timing[0]) debug(std::string("[IKEv2NetworkSDK][ServerValidationOperation] ") + timing);
}

void ServerValidationOperation::finish(const Result& result) {
    debug("[IKEv2NetworkSDK][ServerValidationOperation] Server validation did finish with result: " +
          result.description());
    Completion completion;
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        completion = std::move(completionHandler_);
        completionHandler_ = nullptr;
    }
    if (completion) completion(result);
    if (auto delegate = delegate_.lock()) delegate->remove(this);
}

} // namespace ikev2
