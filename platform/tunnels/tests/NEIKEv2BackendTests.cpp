// The IKEv2 backend of the network-extension layer over a real charon: a profile as the
// IKEv2 SDK saves it comes up, carries traffic and goes down; its proposals and
// identities come from the profile. The live test needs root and strongSwan.
#include "platform/storage/Keychain.h"
#include "platform/tunnels/NEIKEv2Backend.h"
#include "platform/tunnels/NEVPNError.h"

#include "testsupport/IKEv2Responder.h"
#include "testsupport/NetnsPair.h"
#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Builds a complete profile protocol around one server and one keychain reference. The password
// itself never goes in: the reference bytes are copied as they are and the backend looks them up.
// Each call returns a new object, so a test may alter what it gets without touching another case.
// The child parameters set no Diffie-Hellman group or lifetime here, so those keep the type's
// defaults.
std::shared_ptr<NEVPNProtocolIKEv2> sdkProtocol(const std::string& server, const std::string& passwordReference) {
    auto p = std::make_shared<NEVPNProtocolIKEv2>();
    p->serverAddress = server;
    p->remoteIdentifier = testsupport::IKEv2Responder::identity;
    p->username = testsupport::IKEv2Responder::username;
    p->passwordReference = std::vector<uint8_t>(passwordReference.begin(), passwordReference.end());
    p->useExtendedAuthentication = true;
    p->IKESecurityAssociationParameters = {NEVPNIKEv2EncryptionAlgorithm::algorithmAES256GCM, NEVPNIKEv2IntegrityAlgorithm::SHA384,
                                           NEVPNIKEv2DiffieHellmanGroup::group15, 480};
    p->childSecurityAssociationParameters.encryptionAlgorithm = NEVPNIKEv2EncryptionAlgorithm::algorithmAES256;
    p->childSecurityAssociationParameters.integrityAlgorithm = NEVPNIKEv2IntegrityAlgorithm::SHA256;
    return p;
}

NEVPNProfile profileWith(std::shared_ptr<NEVPNProtocolIKEv2> protocol) {
    NEVPNProfile profile;
    profile.type = NEVPNProfile::Type::personal;
    profile.protocolConfiguration = std::move(protocol);
    return profile;
}

// Collects each reported status with its error, in order of arrival. The mutex guards the list,
// because a backend may report from a thread of its own while the test waits.
struct Sink {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<NEVPNStatus, std::optional<ErrorObject>>> seen;
    NETunnelBackend::StatusSink sink() {
        return [this](NEVPNStatus s, std::optional<ErrorObject> e) {
            std::lock_guard lock(mutex);
            seen.emplace_back(s, std::move(e));
            cv.notify_all();
        };
    }
    // Searches the whole history rather than the latest entry, so a status that came before the
    // call, or was already followed by another, still counts. Returns false when the timeout
    // passes without it.
    bool waitFor(NEVPNStatus status, std::chrono::seconds timeout) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, timeout, [&] {
            return std::any_of(seen.begin(), seen.end(), [&](const auto& e) { return e.first == status; });
        });
    }
};

} // namespace

TEST(NEIKEv2BackendTest, ProposalsFollowTheProfile) {
    NEVPNIKEv2SecurityAssociationParameters ike{NEVPNIKEv2EncryptionAlgorithm::algorithmAES256GCM,
                                                NEVPNIKEv2IntegrityAlgorithm::SHA384, NEVPNIKEv2DiffieHellmanGroup::group15, 480};
    // AES-GCM authenticates by itself, so the SHA384 setting appears as the pseudo-random function
    // (prfsha384) and not as an integrity algorithm. Group 15 is the 3072-bit MODP group. The
    // lifetime of 480 has no place in the string.
    EXPECT_EQ(NEIKEv2Backend::ikeProposal(ike), "aes256gcm16-prfsha384-modp3072");
    NEVPNIKEv2SecurityAssociationParameters child{NEVPNIKEv2EncryptionAlgorithm::algorithmAES256,
                                                  NEVPNIKEv2IntegrityAlgorithm::SHA256, NEVPNIKEv2DiffieHellmanGroup::group14, 1440};
    // The second argument decides whether the Diffie-Hellman group is added: the same parameters
    // give aes256-sha256 without it and aes256-sha256-modp2048 with it.
    EXPECT_EQ(NEIKEv2Backend::espProposal(child, false), "aes256-sha256");
    EXPECT_EQ(NEIKEv2Backend::espProposal(child, true), "aes256-sha256-modp2048");
    // With a cipher that is not GCM, the IKE proposal names SHA256 as the integrity algorithm and
    // has no separate prf part.
    EXPECT_EQ(NEIKEv2Backend::ikeProposal(child), "aes256-sha256-modp2048");
}

TEST(NEIKEv2BackendTest, RefusesProfilesThatCannotRun) {
    testsupport::TempHome home;
    // The root is static state shared by all backends, so the test clears it again on its last
    // line. A single byte is enough here, as no case is meant to get as far as a gateway.
    NEIKEv2Backend::setTrustedRoot(std::vector<uint8_t>{'x'});
    Keychain keychain("com.quillon.macos.crewvane.credentials");
    keychain.set("member", "secret");
    auto reference = *keychain.persistentReference("member");

    // Each case spoils one field of an otherwise complete profile, so a refusal can be put down to
    // that field.
    struct Case {
        const char* name;
        std::function<void(NEVPNProtocolIKEv2&)> change;
    };
    std::vector<Case> cases = {
        {"no server", [](auto& p) { p.serverAddress.reset(); }},
        {"no user", [](auto& p) { p.username = ""; }},
        {"no password reference", [](auto& p) { p.passwordReference.reset(); }},
        {"dangling reference", [](auto& p) { p.passwordReference = std::vector<uint8_t>{'k', 'e', 'y'}; }},
        // charon would take these as "any gateway" or several.
        {"unspecified server", [](auto& p) { p.serverAddress = "::"; }},
        {"server range", [](auto& p) { p.serverAddress = "10.0.0.1-10.0.0.9"; }},
        {"multicast server", [](auto& p) { p.serverAddress = "239.1.1.1"; }},
    };
    // All cases share this backend, so a refused start must leave it able to take the next one.
    NEIKEv2Backend backend;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto protocol = sdkProtocol("198.18.13.1", reference);
        c.change(*protocol);
        EXPECT_THROW(backend.check(profileWith(protocol)), NEVPNException);
        Sink sink;
        // Where check() throws, start() reports the same refusal through the sink. The list is
        // read right after the call without waiting, so the single disconnected report has to
        // arrive before start() returns.
        backend.start(profileWith(protocol), sink.sink());
        ASSERT_EQ(sink.seen.size(), 1u);
        EXPECT_EQ(sink.seen[0].first, NEVPNStatus::disconnected);
        EXPECT_EQ(sink.seen[0].second->code, static_cast<long>(NEVPNError::configurationInvalid));
    }
    // The unspoiled profile is the counterpart to the cases: it is accepted, and its reference
    // resolves to the stored password.
    auto config = NEIKEv2Backend::configurationFor(profileWith(sdkProtocol("198.18.13.1", reference)));
    EXPECT_EQ(config.password, "secret");
    EXPECT_EQ(config.remoteIdentifier, "vpn.lab.test");
    NEIKEv2Backend::setTrustedRoot(std::nullopt);
}

TEST(NEIKEv2BackendTest, ConnectsThroughCharonAndStops) {
    if (!testsupport::IKEv2Responder::available()) GTEST_SKIP() << "needs root and strongSwan";
    testsupport::TempHome home;
    testsupport::NetnsPair net("ikn", "198.18.15");
    testsupport::IKEv2Responder responder(net, home.path() / "srv");
    // Declared after the home folder, the namespaces and the responder, so it is destroyed before
    // them: charon stops while its runtime folder and namespace still exist. Being a destructor,
    // it also runs when an ASSERT leaves the test early.
    struct CharonGuard {
        ~CharonGuard() {
            NEIKEv2Backend::shutdownCharon();
            NEIKEv2Backend::setTrustedRoot(std::nullopt);
        }
    } guard;
    CharonProcess::Options options;
    // The client's charon gets its own folder beside the responder's "srv", and runs in the client
    // namespace, so the two ends meet over the network pair.
    options.runtimeFolder = home.path() / "cli";
    options.networkNamespace = net.client();
    NEIKEv2Backend::setCharonOptions(options);
    NEIKEv2Backend::setTrustedRoot(std::vector<uint8_t>(responder.rootPem().begin(), responder.rootPem().end()));

    Keychain keychain("com.quillon.macos.crewvane.credentials");
    keychain.set("member", testsupport::IKEv2Responder::password);
    auto reference = *keychain.persistentReference("member");
    {
        NEIKEv2Backend backend;
        Sink sink;
        backend.start(profileWith(sdkProtocol(net.serverAddress(), reference)), sink.sink());
        ASSERT_TRUE(sink.waitFor(NEVPNStatus::connected, 30s));
        // The ping runs inside the client namespace, to an address in the gateway's pool range, so
        // an exit code of 0 shows traffic passing and not merely a finished handshake.
        EXPECT_EQ(testsupport::NetnsPair::runIn(net.client(), {"ping", "-c", "1", "-W", "3", "10.6.0.1"}), 0);
        // The gateway's pool address for this machine, which has no tunnel device under kernel ESP.
        auto assigned = backend.virtualAddress();
        ASSERT_TRUE(assigned);
        EXPECT_EQ(assigned->rfind("10.6.0.", 0), 0u) << *assigned;
        backend.stop();
        EXPECT_TRUE(sink.waitFor(NEVPNStatus::disconnected, 10s));
    }
    {
        // Overwrites the same account but keeps the reference taken earlier, so the second backend
        // must read the password as it is now and not as it was when the reference was made.
        keychain.set("member", "wrong");
        NEIKEv2Backend backend;
        Sink sink;
        backend.start(profileWith(sdkProtocol(net.serverAddress(), reference)), sink.sink());
        ASSERT_TRUE(sink.waitFor(NEVPNStatus::disconnected, 30s));
        // waitFor has released the mutex by now, so it is taken again before the list is read
        // directly.
        std::lock_guard lock(sink.mutex);
        ASSERT_TRUE(sink.seen.back().second);
        EXPECT_EQ(sink.seen.back().second->code, static_cast<long>(NEVPNError::connectionFailed));
        EXPECT_EQ(sink.seen.back().second->localizedDescription, "The gateway refused the user name or password");
    }
}
