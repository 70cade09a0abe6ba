/*
 * Checks gateway validation end to end: TLS listeners on loopback addresses present certificates
 * from CAs made on the spot, and the tests compare the success flag or exception that comes back.
 * A test stores an anchor certificate and a request timeout in static settings of ServerValidator,
 * then calls a helper that queues an operation on the shared validator and blocks until its
 * callback has run. Those settings outlive a test, so the tests that store a root put them back at
 * the end. Listeners live in inner blocks, so that one has released port 4443 before the next
 * binds it.
 */
#include "IKEv2NetworkSDK/IKEv2NetworkSDKConfiguration.h"
#include "IKEv2NetworkSDK/ServerValidator.h"
#include "TestTLSServer.h"
#include "platform/concurrency/DispatchQueue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace ikev2;
using E = ServerValidationOperation::Exception;
using namespace std::chrono_literals;

namespace {

// Keeps messages of all three levels in one list, in order of arrival. The mutex lets a test read
// the list while other threads may still be logging, and lines() returns a copy, so no reference
// escapes the lock.
class Logger : public IKEv2NetworkSDKLogger {
public:
    void info(const std::string& t) override { add(t); }
    void debug(const std::string& t) override { add(t); }
    void error(const std::string& t) override { add(t); }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    void add(const std::string& t) {
        std::lock_guard lock(mutex_);
        lines_.push_back(t);
    }
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The defaults read as a failure without an error: a validation that never calls back leaves calls
// at 0 and exception empty, and an empty exception compares unequal to whichever E value a test
// expects.
struct Outcome {
    bool success = false;
    std::optional<E> exception;
    std::optional<std::string> trustError;
    int calls = 0;
};

// Runs one check and waits (bounded) for its one result.
Outcome validate(const std::string& address) {
    std::mutex mutex;
    std::condition_variable done;
    Outcome outcome;
    auto validator = ServerValidator::shared();
    auto operation = ServerValidationOperation::make(
        address,
        [&](const ServerValidationOperation::Result& result) {
            // The callback may run on a different thread from the waiting one, so it fills the
            // outcome under the mutex that the wait uses.
            std::lock_guard lock(mutex);
            ++outcome.calls;
            outcome.success = result.success;
            if (result.error) {
                try {
                    // The error arrives as an exception pointer, so it has to be rethrown to reach
                    // its code and trust error.
                    std::rethrow_exception(result.error);
                } catch (const ServerValidationOperation::Error& e) {
                    outcome.exception = e.exception();
                    outcome.trustError = e.trustError();
                }
            }
            done.notify_all();
        },
        validator);
    validator->append(operation);
    std::unique_lock lock(mutex);
    // The predicate covers a callback that ran before this wait began, whose notification would be
    // missed. Thirty seconds is far above the 2 second request timeout set by the tests that start
    // servers.
    EXPECT_TRUE(done.wait_for(lock, 30s, [&] { return outcome.calls > 0; })) << address << " never finished";
    // The lock is dropped during the pause because a second callback would otherwise block on the
    // mutex and go uncounted.
    lock.unlock();
    std::this_thread::sleep_for(20ms);  // a second completion would show up here
    lock.lock();
    return outcome;
}

bool listed(const std::string& address) {
    for (const auto& operation : ServerValidator::shared()->operations()) {
        if (operation->serverIp() == address) return true;
    }
    return false;
}

} // namespace

TEST(ServerValidationTest, OnlyAGatewayUnderTheStoredRootPasses) {
    test::TestCA trusted("Velmora Gateways Test Root");
    test::TestCA other("Some Other Root");
    ServerValidator::setLocalAnchorCertificate(trusted.der());
    ServerValidator::setRequestTimeout(2.0);
    auto logger = std::make_shared<Logger>();
    IKEv2NetworkSDKConfiguration::setWithLogger(logger);

    {
        auto [cert, key] = trusted.issue("127.0.0.2");
        test::TestTLSServer server("127.0.0.2", 4443, cert, key);
        ASSERT_TRUE(server.listening());
        auto outcome = validate("127.0.0.2");
        EXPECT_TRUE(outcome.success);
        EXPECT_EQ(outcome.calls, 1);
        // A connection must have arrived, so the success cannot come from an exemption.
        EXPECT_GE(server.accepted(), 1);
    }
    {
        // Address and certificate name match the passing case; the signing root alone differs, so
        // the rejection is about trust.
        auto [cert, key] = other.issue("127.0.0.2");
        test::TestTLSServer server("127.0.0.2", 4443, cert, key);
        ASSERT_TRUE(server.listening());
        auto outcome = validate("127.0.0.2");
        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(outcome.exception, E::invalidServerIdentity);
        EXPECT_TRUE(outcome.trustError);  // with the evaluation's error
        EXPECT_EQ(outcome.calls, 1);
    }
    {
        // A certificate of the trusted root for another address fails the host check.
        auto [cert, key] = trusted.issue("127.0.0.9");
        test::TestTLSServer server("127.0.0.2", 4443, cert, key);
        ASSERT_TRUE(server.listening());
        EXPECT_EQ(validate("127.0.0.2").exception, E::invalidServerIdentity);
    }
    {
        test::TestTLSServer silent("127.0.0.2", 4443);  // accepts, never answers
        ASSERT_TRUE(silent.listening());
        auto outcome = validate("127.0.0.2");
        EXPECT_EQ(outcome.exception, E::serverUnreachable);
        // One accepted connection shows that the client did get through, so the error comes from
        // the missing answer and not from a refused connection.
        EXPECT_EQ(silent.accepted(), 1);
    }
    // Nothing listening.
    EXPECT_EQ(validate("127.0.0.2").exception, E::serverUnreachable);
    // No stored root: the check cannot trust anything.
    ServerValidator::setLocalAnchorCertificate(std::vector<uint8_t>{0x30, 0x01});
    {
        // This certificate would pass under the trusted root, as in the first block. The anchor is
        // now a DER sequence header announcing one byte that does not follow, so it cannot be
        // parsed as a certificate.
        auto [cert, key] = trusted.issue("127.0.0.2");
        test::TestTLSServer server("127.0.0.2", 4443, cert, key);
        EXPECT_EQ(validate("127.0.0.2").exception, E::missingLocalAnchorCert);
    }
    EXPECT_FALSE(listed("127.0.0.2"));  // finished operations leave the validator's list

    auto lines = logger->lines();
    // Looks for the presence of the lines, not their number or order; the success line stems from
    // the first block, the one validation here that passes.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[IKEv2NetworkSDK][ServerValidationOperation] Starting server validation"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[IKEv2NetworkSDK][ServerValidationOperation] Server validation did finish with result: success(true)"),
              lines.end());
    IKEv2NetworkSDKConfiguration::reset();
    ServerValidator::setLocalAnchorCertificate(std::nullopt);
    ServerValidator::setRequestTimeout(7.0);
}

// An IPv6 gateway is written in brackets; it must prove that address too.
TEST(ServerValidationTest, AnIPv6GatewayMustProveItsAddress) {
    // The temporary probe server is destroyed once the condition is evaluated, so port 4443 is
    // free again for the servers below.
    if (!test::TestTLSServer("::1", 4443).listening()) GTEST_SKIP() << "no IPv6 loopback here";
    test::TestCA trusted("Velmora Gateways Test Root");
    ServerValidator::setLocalAnchorCertificate(trusted.der());
    ServerValidator::setRequestTimeout(2.0);
    // The server listens on ::1 in both rounds; with a certificate for ::2 the root is still
    // trusted, but the address does not match.
    for (const auto& [issuedFor, passes] : std::vector<std::pair<std::string, bool>>{{"::1", true}, {"::2", false}}) {
        SCOPED_TRACE(issuedFor);
        auto [cert, key] = trusted.issue(issuedFor);
        test::TestTLSServer server("::1", 4443, cert, key);
        ASSERT_TRUE(server.listening());
        // The brackets belong to the written address alone: the certificate names plain ::1, so
        // the two must be compared without them.
        auto outcome = validate("[::1]");
        EXPECT_EQ(outcome.success, passes);
        if (!passes) {
            EXPECT_EQ(outcome.exception, E::invalidServerIdentity);
        }
    }
    ServerValidator::setLocalAnchorCertificate(std::nullopt);
    ServerValidator::setRequestTimeout(7.0);
}

// Only the address "127.0.0.1" is exempt: the name localhost is checked like any gateway,
// and the gateway must prove that name.
TEST(ServerValidationTest, AGatewayNamedByAHostNameMustProveThatName) {
    test::TestCA trusted("Velmora Gateways Test Root");
    ServerValidator::setLocalAnchorCertificate(trusted.der());
    ServerValidator::setRequestTimeout(2.0);
    {
        auto [cert, key] = trusted.issue("localhost");
        test::TestTLSServer server("127.0.0.1", 4443, cert, key);
        ASSERT_TRUE(server.listening());
        auto outcome = validate("localhost");
        EXPECT_TRUE(outcome.success);
        // Without this count, an exemption of localhost would look the same as a passed check.
        EXPECT_GE(server.accepted(), 1);
    }
    {
        auto [cert, key] = trusted.issue("gateway.other.test");
        test::TestTLSServer server("127.0.0.1", 4443, cert, key);
        ASSERT_TRUE(server.listening());
        auto outcome = validate("localhost");
        EXPECT_EQ(outcome.exception, E::invalidServerIdentity);
        EXPECT_TRUE(outcome.trustError);
    }
    ServerValidator::setLocalAnchorCertificate(std::nullopt);
    ServerValidator::setRequestTimeout(7.0);
}

TEST(ServerValidationTest, TheLocalhostAddressIsExemptAndBadAddressesFormNoURL) {
    // With no anchor stored and no server started by this test, success can come only from the
    // exemption.
    ServerValidator::setLocalAnchorCertificate(std::nullopt);
    auto exempt = validate("127.0.0.1");
    EXPECT_TRUE(exempt.success);
    EXPECT_EQ(exempt.calls, 1);
    EXPECT_FALSE(listed("127.0.0.1"));
    // These hold characters with a meaning of their own in a URL, such as "/" for a path, "@" for
    // user information, ":" for a port and "#" for a fragment, or a space, which a host cannot
    // contain.
    for (const char* bad : {"", "evil.example/x", "user@203.0.113.1", "203.0.113.1:80", "a b", "203.0.113.1#x"}) {
        auto outcome = validate(bad);
        EXPECT_EQ(outcome.exception, E::missingValidationUrl) << bad;
        EXPECT_FALSE(listed(bad)) << bad;
    }
}
