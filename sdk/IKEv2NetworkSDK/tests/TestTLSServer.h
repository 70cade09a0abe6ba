/*
 * Provides throwaway certificates and a small TLS listener for tests that need a real handshake. A
 * TestCA signs leaf certificates with its own key and exports its root as DER, to be stored as a
 * trust anchor. A leaf and its key go to a TestTLSServer, which owns them from then on and serves
 * clients one after another on a background thread. Destroying the server stops that thread first
 * and then releases sockets and keys.
 */
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <csignal>
#include <optional>
#include <atomic>
#include <cstdint>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ikev2::test {

// A certification authority made at test time, and leaf certificates it signs.
class TestCA {
public:
    // The root signs itself: its own key is both subject key and signer, and the null issuer makes
    // fill reuse the subject name as issuer.
    explicit TestCA(const std::string& name) : key_(makeKey()), certificate_(X509_new()) {
        fill(certificate_, name, key_, key_, nullptr, true, std::nullopt);
    }
    ~TestCA() {
        X509_free(certificate_);
        EVP_PKEY_free(key_);
    }
    TestCA(const TestCA&) = delete;
    TestCA& operator=(const TestCA&) = delete;

    std::vector<uint8_t> der() const {
        // A null pointer makes i2d_X509 allocate the buffer itself, which must then go back
        // through OPENSSL_free.
        unsigned char* out = nullptr;
        const int length = i2d_X509(certificate_, &out);
        std::vector<uint8_t> bytes(out, out + length);
        OPENSSL_free(out);
        return bytes;
    }

    // A server certificate for the IP address (or host name), with its key.
    std::pair<X509*, EVP_PKEY*> issue(const std::string& ip) const {
        // The caller owns both returned pointers; passing them to a TestTLSServer hands that
        // ownership over.
        EVP_PKEY* key = makeKey();
        X509* leaf = X509_new();
        fill(leaf, ip, key, key_, certificate_, false, ip);
        return {leaf, key};
    }

private:
    static EVP_PKEY* makeKey() { return EVP_RSA_gen(2048); }

    static void fill(X509* cert, const std::string& name, EVP_PKEY* key, EVP_PKEY* signer, X509* issuer, bool ca,
                     std::optional<std::string> ip) {
        // The counter is shared by all CAs in the process, so no two certificates made here carry
        // the same serial number.
        static std::atomic<long> serial{1};
        // The field counts from zero, so 2 means X.509 version 3, the version that allows
        // extensions.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
        // Validity starts an hour in the past, so a small clock difference does not make the
        // certificate not yet valid.
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24);
        X509_set_pubkey(cert, key);
        X509_NAME* subject = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name.c_str()),
                                   -1, -1, 0);
        // The name is copied, so for a root this must come after the subject has been filled in.
        X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : subject);
        X509V3_CTX ctx;
        X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
        auto add = [&](int nid, const std::string& value) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
            // X509_add_ext stores a copy, which is why the extension is freed right after.
            X509_add_ext(cert, ext, -1);
            X509_EXTENSION_free(ext);
        };
        if (ca) {
            add(NID_basic_constraints, "critical,CA:TRUE");
            add(NID_key_usage, "critical,keyCertSign,cRLSign");
        } else {
            add(NID_basic_constraints, "critical,CA:FALSE");
            add(NID_ext_key_usage, "serverAuth");
            // An address is named as one; anything else as a host name.
            unsigned char bytes[16];
            const bool address = ::inet_pton(AF_INET, ip->c_str(), bytes) == 1 || ::inet_pton(AF_INET6, ip->c_str(), bytes) == 1;
            add(NID_subject_alt_name, (address ? "IP:" : "DNS:") + *ip);
        }
        // Signing comes last because the signature covers all fields and extensions set above.
        X509_sign(cert, signer, EVP_sha256());
    }

    EVP_PKEY* key_;
    X509* certificate_;
};

// A listener on an address and port of the loopback network. With a certificate it
// completes TLS handshakes; without one it accepts connections and stays silent.
class TestTLSServer {
public:
    TestTLSServer(const std::string& address, uint16_t port, X509* certificate = nullptr, EVP_PKEY* key = nullptr)
        : certificate_(certificate), key_(key) {
        ::signal(SIGPIPE, SIG_IGN);  // a client that goes away mid-handshake must not end the test
        sockaddr_in sa{};
        sockaddr_in6 sa6{};
        // Whatever does not parse as IPv6 is treated as IPv4.
        const bool v6 = ::inet_pton(AF_INET6, address.c_str(), &sa6.sin6_addr) == 1;
        fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Allows binding the port again while connections of an earlier server still linger in
        // TIME_WAIT.
        int yes = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (v6) {
            sa6.sin6_family = AF_INET6;
            sa6.sin6_port = htons(port);
            listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&sa6), sizeof sa6) == 0;
        } else {
            sa.sin_family = AF_INET;
            sa.sin_port = htons(port);
            ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
            listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        }
        listening_ = listening_ && ::listen(fd_, 8) == 0;
        if (certificate_) {
            ctx_ = SSL_CTX_new(TLS_server_method());
            // The context takes its own references to certificate and key, so the destructor still
            // frees both pointers as well as the context.
            SSL_CTX_use_certificate(ctx_, certificate_);
            SSL_CTX_use_PrivateKey(ctx_, key_);
        }
        // Started last, since the loop reads the socket and the context at once.
        thread_ = std::thread([this] { loop(); });
    }
    ~TestTLSServer() {
        stop_ = true;
        // Joining before the cleanup keeps the loop from using a closed socket or freed context,
        // and makes it fine to read held_ without a lock.
        thread_.join();
        for (int fd : held_) ::close(fd);
        ::close(fd_);
        if (ctx_) SSL_CTX_free(ctx_);
        if (certificate_) X509_free(certificate_);
        if (key_) EVP_PKEY_free(key_);
    }
    bool listening() const { return listening_; }
    int accepted() const { return accepted_; }

private:
    void loop() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 50 ms limit lets an idle loop notice stop_ soon; a blocking accept would hold up
            // the join.
            if (::poll(&p, 1, 50) <= 0) continue;
            int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            ++accepted_;
            if (!ctx_) {
                held_.push_back(client);  // silent: keep it open, say nothing
                continue;
            }
            // Bounds each read to 5 seconds, so a client that stalls cannot block the loop, and
            // with it the destructor, forever.
            timeval tv{5, 0};
            ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, client);
            if (SSL_accept(ssl) == 1) {
                char buffer[256];
                SSL_read(ssl, buffer, sizeof buffer);  // until the client goes
            }
            // SSL_free leaves a descriptor set through SSL_set_fd open, so the socket is closed
            // separately.
            SSL_free(ssl);
            ::close(client);
        }
    }

    X509* certificate_;
    EVP_PKEY* key_;
    SSL_CTX* ctx_ = nullptr;
    int fd_ = -1;
    bool listening_ = false;
    // Atomic because the test's thread and the loop's thread both use these two.
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::vector<int> held_;
    std::thread thread_;
};

} // namespace ikev2::test
