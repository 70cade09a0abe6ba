#include "IKEv2NetworkSDK/ServerValidationOperation.h"

#include "IKEv2NetworkSDK/IKEv2NetworkSDKConfiguration.h"
#include "IKEv2NetworkSDK/ServerValidator.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdio>
#include <thread>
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
    bool anchorUnusable = false;
    bool presented = false;
    std::optional<std::string> evaluationError;
    std::vector<uint8_t> chainEnd;
};

int trustCheckIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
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
    auto* check = ssl ? static_cast<TrustCheck*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), trustCheckIndex())) : nullptr;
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

// Replaces the context's trust store by one that holds only the stored root.
CURLcode installAnchor(CURL*, void* sslContext, void* user) {
    auto* check = static_cast<TrustCheck*>(user);
    auto* context = static_cast<SSL_CTX*>(sslContext);
    const unsigned char* p = check->anchor.data();
    X509* root = d2i_X509(nullptr, &p, static_cast<long>(check->anchor.size()));
    X509_STORE* store = root ? X509_STORE_new() : nullptr;
    if (!root || !store || X509_STORE_add_cert(store, root) != 1) {
        if (store) X509_STORE_free(store);
        if (root) X509_free(root);
        check->anchorUnusable = true;
        return CURLE_ABORTED_BY_CALLBACK;
    }
    X509_free(root);
    SSL_CTX_set_cert_store(context, store);
    SSL_CTX_set_ex_data(context, trustCheckIndex(), check);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, verifyPeer);
    return CURLE_OK;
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
    // The handshake runs on a thread of its own; the operation keeps itself alive there
    // until it has finished, which it always does within the time-out.
    std::thread([self = shared_from_this(), url = *url, timeout = ServerValidator::requestTimeout()] {
        self->run(url, timeout);
    }).detach();
}

void ServerValidationOperation::run(std::string url, double timeout) {
    TrustCheck check;
    auto anchor = ServerValidator::localAnchorCertificate();
    if (!anchor) {
        check.anchorUnusable = true;
    } else {
        check.anchor = std::move(*anchor);
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        finish({false, std::make_exception_ptr(Error(Exception::serverUnreachable))});
        return;
    }
    const long milliseconds = static_cast<long>(timeout * 1000.0);
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);  // the handshake is all the check needs
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, milliseconds);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, milliseconds);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);  // the system's roots are not trusted here
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, installAnchor);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &check);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    const CURLcode code = check.anchorUnusable ? CURLE_ABORTED_BY_CALLBACK : curl_easy_perform(curl);
    curl_off_t connected = 0, handshaken = 0;
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected);
    curl_easy_getinfo(curl, CURLINFO_APPCONNECT_TIME_T, &handshaken);
    curl_easy_cleanup(curl);
    char timing[96];
    std::snprintf(timing, sizeof timing, "connected after %.1f ms, handshake done after %.1f ms",
                  static_cast<double>(connected) / 1000.0, static_cast<double>(handshaken) / 1000.0);
    debug(std::string("[IKEv2NetworkSDK][ServerValidationOperation] ") + timing);

    if (check.anchorUnusable) {
        finish({false, std::make_exception_ptr(Error(Exception::missingLocalAnchorCert))});
    } else if (code == CURLE_OK && !check.presented) {
        finish({false, std::make_exception_ptr(Error(Exception::missingServerIdentity))});
    } else if (code == CURLE_OK) {
        if (!check.chainEnd.empty() && check.chainEnd == check.anchor) {
            finish({true, nullptr});
        } else {
            finish({false, std::make_exception_ptr(Error(Exception::invalidServerIdentity))});
        }
    } else if (check.evaluationError || code == CURLE_PEER_FAILED_VERIFICATION) {
        std::string reason = check.evaluationError.value_or(errorBuffer[0] ? errorBuffer : curl_easy_strerror(code));
        finish({false, std::make_exception_ptr(Error(Exception::invalidServerIdentity, reason))});
    } else {
        finish({false, std::make_exception_ptr(Error(Exception::serverUnreachable))});
    }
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
