// ikev2_check_bench: the gateway identity check (ServerValidationOperation, from its creation
// to its completion, as a connect waits for it) against one bare TLS handshake by a small
// client to the same endpoint: a TLS server on a loopback address with an RSA-2048 certificate
// under a root made for the run, the client's context made ahead with that root as its only
// trust, a full handshake each time. Rounds pair the two, alternating which goes first, with
// the same quiet before each; printed are the rounds, each arm's median and q1-q3, the median
// and q1-q3 of the per-round ratios check/bare, and the load before and after.
//   ikev2_check_bench [rounds, default 200] [quiet ms, default 20]
// Traffic stays on the loopback network; the server ends with the run.
#include "../tests/TestTLSServer.h"

#include "IKEv2NetworkSDK/ServerValidationOperation.h"
#include "IKEv2NetworkSDK/ServerValidator.h"
#include "benchsupport/RoundStatistics.h"

#include <openssl/err.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <netinet/tcp.h>
#include <thread>

using benchsupport::RoundStatistics;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kAddress = "127.0.0.2";  // 127.0.0.1 is exempt from the check

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The product's check, timed from its creation until its completion has run.
double check() {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool passed = false;
    const auto start = Clock::now();
    double ms = -1;
    auto validator = ikev2::ServerValidator::shared();
    auto operation = ikev2::ServerValidationOperation::make(
        kAddress,
        [&](const ikev2::ServerValidationOperation::Result& result) {
            const double elapsed = msSince(start);
            std::lock_guard lock(mutex);
            ms = elapsed;
            passed = result.success;
            finished = true;
            done.notify_all();
        },
        validator);
    validator->append(operation);
    std::unique_lock lock(mutex);
    if (!done.wait_for(lock, std::chrono::seconds(10), [&] { return finished; }) || !passed) return -1;
    return ms;
}

// One bare handshake over a fresh TCP connection, with the context made ahead.
double bare(SSL_CTX* context) {
    const auto start = Clock::now();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(4443);
    ::inet_pton(AF_INET, kAddress, &address.sin_addr);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    double ms = -1;
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        SSL* ssl = SSL_new(context);
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), kAddress);
        SSL_set_fd(ssl, fd);
        if (SSL_connect(ssl) == 1 && SSL_get_verify_result(ssl) == X509_V_OK) ms = msSince(start);
        SSL_free(ssl);
    }
    if (fd >= 0) ::close(fd);
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int quietMs = argc > 2 ? std::max(0, std::atoi(argv[2])) : 20;
    const std::string loadBefore = RoundStatistics::loadAverage();

    ikev2::test::TestCA root("Bench gateways root");
    auto [certificate, key] = root.issue(kAddress);
    ikev2::test::TestTLSServer server(kAddress, 4443, certificate, key);
    if (!server.listening()) {
        std::fprintf(stderr, "cannot listen on %s:4443\n", kAddress);
        return 1;
    }
    ikev2::ServerValidator::setLocalAnchorCertificate(root.der());

    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(context, SSL_OP_NO_TICKET);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    {
        const auto der = root.der();
        const unsigned char* p = der.data();
        X509* anchor = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        X509_STORE_add_cert(SSL_CTX_get_cert_store(context), anchor);
        X509_free(anchor);
    }

    // One of each first: what a process does once (library set-up, the kept context).
    if (check() < 0 || bare(context) < 0) {
        std::fprintf(stderr, "the first check or handshake failed\n");
        ERR_print_errors_fp(stderr);
        return 1;
    }
    std::vector<double> checks, bares;
    for (int round = 0; round < rounds; ++round) {
        double c = -1, b = -1;
        auto runCheck = [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(quietMs));
            c = check();
        };
        auto runBare = [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(quietMs));
            b = bare(context);
        };
        if (RoundStatistics::oursFirst(round)) {
            runCheck();
            runBare();
        } else {
            runBare();
            runCheck();
        }
        if (c < 0 || b < 0) {
            std::fprintf(stderr, "round %d failed (check %.2f, bare %.2f)\n", round + 1, c, b);
            return 1;
        }
        checks.push_back(c);
        bares.push_back(b);
    }
    SSL_CTX_free(context);
    const auto c = RoundStatistics::spread(checks);
    const auto b = RoundStatistics::spread(bares);
    const auto r = RoundStatistics::spread(RoundStatistics::pairedRatios(checks, bares));
    std::printf("identity check vs a bare TLS handshake to %s:4443, %d rounds, %d ms quiet before each arm\n", kAddress,
                rounds, quietMs);
    std::printf("load before: %s\n", loadBefore.c_str());
    std::printf("  check  median %6.3f ms  q1-q3 %6.3f-%6.3f\n", c.median, c.q1, c.q3);
    std::printf("  bare   median %6.3f ms  q1-q3 %6.3f-%6.3f\n", b.median, b.q1, b.q3);
    std::printf("  check / bare (paired)  %s\n", RoundStatistics::ratioText(r).c_str());
    std::printf("load after: %s\n", RoundStatistics::loadAverage().c_str());
    return 0;
}
