/*
 * Turns an IKEv2 profile into a tunnel configuration and runs it on a single IKEv2Tunnel that the
 * backend objects of the process share. A start validates the profile, stops whatever the tunnel
 * was doing, takes a fresh owner number and installs an observer that passes status updates to the
 * caller's sink. That number decides whose updates, addresses and stop calls count, so a backend
 * whose start was superseded can no longer affect the tunnel. Locks are taken in the order
 * starting, mutex, then the backend's own mutex_, and the tunnel is started and stopped without
 * mutex because its observer takes it.
 */
#include "platform/tunnels/NEIKEv2Backend.h"

#include "platform/system/Bundle.h"
#include "platform/storage/Folders.h"
#include "platform/tunnels/GatewayAddress.h"
#include "platform/storage/Keychain.h"
#include "platform/tunnels/NEVPNError.h"
#include "platform/base/PlatformLog.h"

#include <fstream>
#include <iterator>
#include <memory>

namespace platform {

namespace {
using Enc = NEVPNIKEv2EncryptionAlgorithm;
using Integ = NEVPNIKEv2IntegrityAlgorithm;
using Group = NEVPNIKEv2DiffieHellmanGroup;

// State common to the backend objects, reached through shared().
struct Shared {
    // Held through a whole start, taken before mutex: one start at a time, so the tunnel can
    // be started without mutex, which the tunnel's observer takes while the tunnel holds its
    // own locks (a start under mutex waited on the worker, the worker on mutex).
    std::mutex starting;
    // Guards the members below it. It is not recursive, so code that holds it must not call
    // configurationOf, which may lock it to read the root.
    std::mutex mutex;
    // Read when a tunnel is created; while unset, sharedTunnelLocked uses its defaults.
    std::optional<CharonProcess::Options> options;
    // While unset, the root comes from the app bundle.
    std::optional<std::vector<uint8_t>> root;
    std::unique_ptr<IKEv2Tunnel> tunnel;
    // Which backend the tunnel's updates belong to; updates of an older start are dropped.
    uint64_t owner = 0;
    // Starts at 1, so that 0, which shutdownCharon stores as the owner, is no start's number.
    uint64_t nextOwner = 1;
    NETunnelBackend::StatusSink sink;
};

// Created on first use and not destroyed at process exit, so it takes shutdownCharon to end the
// tunnel in an orderly way.
Shared& shared() {
    static auto* s = new Shared();  // charon lives for the process
    return *s;
}

// Under shared().mutex: the session's tunnel, made on first use.
IKEv2Tunnel& sharedTunnelLocked() {
    auto& s = shared();
    if (!s.tunnel) {
        CharonProcess::Options defaults;
        defaults.runtimeFolder = Folders::runtime() / "ikev2";
        // A copy is taken, so the stored options are still there for the tunnel made after a
        // shutdown.
        auto options = s.options.value_or(std::move(defaults));
        // Each tunnel has a charon of its own, which ends with it: no daemon, secret or rule
        // of one member's tunnel is left for the next connect, nor between connects for
        // anyone to find, unless the options keep a fresh one ahead of the next connect.
        options.endsWithTunnel = true;
        s.tunnel = std::make_unique<IKEv2Tunnel>(std::move(options));
    }
    return *s.tunnel;
}

// These ciphers authenticate by themselves, which changes how both proposals are written:
// ikeProposal names a PRF instead of an integrity algorithm, and espProposal leaves the hash out.
bool isAead(Enc e) { return e == Enc::algorithmAES128GCM || e == Enc::algorithmAES256GCM || e == Enc::algorithmChaCha20Poly1305; }

std::string encryption(Enc e) {
    switch (e) {
    case Enc::algorithmDES: return "des";
    case Enc::algorithm3DES: return "3des";
    case Enc::algorithmAES128: return "aes128";
    case Enc::algorithmAES256: return "aes256";
    case Enc::algorithmAES128GCM: return "aes128gcm16";
    case Enc::algorithmAES256GCM: return "aes256gcm16";
    case Enc::algorithmChaCha20Poly1305: return "chacha20poly1305";
    }
    // Reached only by a value outside the enumeration, for instance one cast from a stored number.
    // integrity falls back in the same way, to sha256.
    return "aes256";
}

std::string integrity(Integ i) {
    switch (i) {
    case Integ::SHA96: return "sha1";
    case Integ::SHA160: return "sha1_160";
    case Integ::SHA256: return "sha256";
    case Integ::SHA384: return "sha384";
    case Integ::SHA512: return "sha512";
    }
    return "sha256";
}

// An empty result means that the proposal gets no group term at all, unlike the fallbacks of
// encryption and integrity, which always name something.
std::optional<std::string> group(Group g) {
    switch (g) {
    case Group::invalid: return std::nullopt;
    case Group::group1: return "modp768";
    case Group::group2: return "modp1024";
    case Group::group5: return "modp1536";
    case Group::group14: return "modp2048";
    case Group::group15: return "modp3072";
    case Group::group16: return "modp4096";
    case Group::group17: return "modp6144";
    case Group::group18: return "modp8192";
    case Group::group19: return "ecp256";
    case Group::group20: return "ecp384";
    case Group::group21: return "ecp521";
    case Group::group31: return "curve25519";
    }
    return std::nullopt;
}

// Returns the certificate's bytes as a string. An empty result stands for no root, whether the
// configured value is empty, the resource is absent or its file cannot be opened; configurationOf
// then refuses the profile.
std::string rootFromBundle(std::optional<std::vector<uint8_t>> configured) {
    if (configured) return std::string(configured->begin(), configured->end());
    auto path = Bundle::main().resource("ikev2-gateway-root", "der");
    if (!path) return {};
    std::ifstream in(*path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each failure maps to the same error code, connectionFailed; only the text tells them apart. The
// tunnel's own message is used just for the unspecific cases, and a fixed sentence stands in when
// it is empty.
ErrorObject failureError(IKEv2Tunnel::Failure failure, const std::string& message) {
    std::string text;
    switch (failure) {
    case IKEv2Tunnel::Failure::wrongPassword: text = "The gateway refused the user name or password"; break;
    case IKEv2Tunnel::Failure::unknownServerIdentity: text = "The gateway's identity could not be verified"; break;
    case IKEv2Tunnel::Failure::noAnswer: text = "The gateway did not answer"; break;
    case IKEv2Tunnel::Failure::charonMissing: text = NEIKEv2Backend::unavailableMessage; break;
    case IKEv2Tunnel::Failure::other:
    case IKEv2Tunnel::Failure::none: text = message.empty() ? "The IKEv2 connection failed" : message; break;
    }
    return ErrorObject{NEVPNErrorDomain, static_cast<long>(NEVPNError::connectionFailed), text};
}
} // namespace

// Has no effect on a tunnel that already exists: the options are read when the next one is
// created, which takes a shutdownCharon first.
void NEIKEv2Backend::setCharonOptions(CharonProcess::Options options) {
    std::lock_guard lock(shared().mutex);
    shared().options = std::move(options);
}

// The tunnel is moved out under the locks but destroyed after they are released, because its
// observer takes mutex. With owner 0 and no sink, updates that still arrive during the teardown
// are dropped.
void NEIKEv2Backend::shutdownCharon() {
    std::unique_ptr<IKEv2Tunnel> tunnel;
    {
        // Not in the middle of a start, which uses the tunnel without mutex.
        std::lock_guard starting(shared().starting);
        std::lock_guard lock(shared().mutex);
        tunnel = std::move(shared().tunnel);
        shared().owner = 0;
        shared().sink = nullptr;
    }
    tunnel.reset();  // shuts charon down
}

// Creates the shared tunnel if there is none yet, so options meant for it must be set before this
// call.
void NEIKEv2Backend::prepareCharonAhead() {
    auto& s = shared();
    std::lock_guard lock(s.mutex);
    sharedTunnelLocked().prepareAhead();
}

// Hands the tunnel a configuration ahead of the start that is expected to use it. A profile that
// cannot be used ends the call quietly, with nothing loaded.
void NEIKEv2Backend::loadCharonAhead(const NEVPNProfile& profile, std::optional<std::string> trustedRoot,
                                     std::optional<uid_t> owner, std::optional<std::string> password) {
    IKEv2Tunnel::Configuration configuration;
    // An empty password counts as none. The configuration is then built without one, where
    // configurationFor would refuse the profile.
    const bool withPassword = password && !password->empty();
    Secrets secrets{withPassword ? *password : std::string(), std::move(trustedRoot)};
    // The copies made here are wiped however this ends; the tunnel wipes its own.
    struct Wipe {
        std::string& text;
        ~Wipe() { text.assign(text.size(), '\0'); }
    } wipeSecret{secrets.password};
    if (password) password->assign(password->size(), '\0');
    try {
        configuration = configurationOf(profile, secrets, withPassword);
    } catch (const NEVPNException&) {
        return;  // the start that follows says what is wrong with it
    }
    configuration.owner = owner;
    auto& s = shared();
    // Locked only now, because configurationOf may take the same mutex to read the root; holding
    // it earlier would deadlock.
    std::lock_guard lock(s.mutex);
    sharedTunnelLocked().loadAhead(std::move(configuration));
}

// Leaves things alone when there is no tunnel, rather than creating one only to end its
// preparation.
void NEIKEv2Backend::endCharonAhead() {
    auto& s = shared();
    std::lock_guard lock(s.mutex);
    if (s.tunnel) s.tunnel->endAhead();
}

// Applies to configurations built from now on; a running tunnel keeps the root it was started
// with. Passing nothing brings back the bundled certificate.
void NEIKEv2Backend::setTrustedRoot(std::optional<std::vector<uint8_t>> root) {
    std::lock_guard lock(shared().mutex);
    shared().root = std::move(root);
}

// Gives only what setTrustedRoot stored: an empty result means that the bundled root is in use,
// not that there is none.
std::optional<std::vector<uint8_t>> NEIKEv2Backend::trustedRoot() {
    std::lock_guard lock(shared().mutex);
    return shared().root;
}

// The profile holds only a keychain reference, and the password is looked up at each call. A
// missing reference and a reference the keychain does not resolve both throw configurationInvalid,
// with different texts.
std::string NEIKEv2Backend::passwordFor(const NEVPNProfile& profile) {
    auto protocol = std::dynamic_pointer_cast<NEVPNProtocolIKEv2>(profile.protocolConfiguration);
    if (!protocol || !protocol->passwordReference) {
        throw NEVPNException(NEVPNError::configurationInvalid, "The IKEv2 profile has no password");
    }
    auto password = Keychain::valueForPersistentReference(
        std::string(protocol->passwordReference->begin(), protocol->passwordReference->end()));
    if (!password) throw NEVPNException(NEVPNError::configurationInvalid, "The IKEv2 profile's password is not in the keychain");
    return std::move(*password);
}

// Joins the terms with dashes. AES-256 with SHA-256 and group 14 gives "aes256-sha256-modp2048";
// AES-256-GCM with SHA-256 and group 19 gives "aes256gcm16-prfsha256-ecp256".
std::string NEIKEv2Backend::ikeProposal(const NEVPNIKEv2SecurityAssociationParameters& p) {
    std::string out = encryption(p.encryptionAlgorithm);
    // Authenticated ciphers carry their own integrity; the hash then names the PRF.
    out += isAead(p.encryptionAlgorithm) ? "-prf" + integrity(p.integrityAlgorithm) : "-" + integrity(p.integrityAlgorithm);
    if (auto g = group(p.diffieHellmanGroup)) out += "-" + *g;
    return out;
}

// A group is named only with perfect forward secrecy, as it asks for a key exchange of the child's
// own. AES-256-GCM with group 14 gives "aes256gcm16-modp2048" with pfs and plain "aes256gcm16"
// without.
std::string NEIKEv2Backend::espProposal(const NEVPNIKEv2SecurityAssociationParameters& p, bool pfs) {
    std::string out = encryption(p.encryptionAlgorithm);
    if (!isAead(p.encryptionAlgorithm)) out += "-" + integrity(p.integrityAlgorithm);
    if (pfs) {
        if (auto g = group(p.diffieHellmanGroup)) out += "-" + *g;
    }
    return out;
}

IKEv2Tunnel::Configuration NEIKEv2Backend::configurationFor(const NEVPNProfile& profile,
                                                            const std::optional<Secrets>& secrets) {
    return configurationOf(profile, secrets, true);
}

// Checks the profile from the cheapest test to the costliest, so the keychain is read only once
// address and user name are there. Must be called without shared().mutex, which it may take
// itself.
IKEv2Tunnel::Configuration NEIKEv2Backend::configurationOf(const NEVPNProfile& profile,
                                                           const std::optional<Secrets>& secrets, bool withPassword) {
    auto protocol = std::dynamic_pointer_cast<NEVPNProtocolIKEv2>(profile.protocolConfiguration);
    // Throws each time it is called, so the code after a check can rely on what was checked, such
    // as protocol not being null.
    auto refuse = [](const std::string& why) { throw NEVPNException(NEVPNError::configurationInvalid, why); };
    if (!protocol) refuse("The profile has no IKEv2 configuration");
    if (!protocol->serverAddress || protocol->serverAddress->empty()) refuse("The IKEv2 profile has no server address");
    if (!GatewayAddress::namesOneGateway(*protocol->serverAddress)) {
        refuse("The IKEv2 server address must name one gateway: a host name or a single address");
    }
    if (!protocol->username || protocol->username->empty()) refuse("The IKEv2 profile has no user name");
    std::string password;
    if (withPassword) {
        // Secrets given by the caller replace the keychain entirely: an empty password in them is
        // refused below, not looked up.
        password = secrets ? secrets->password : passwordFor(profile);
        if (password.empty()) refuse("The IKEv2 profile has no password");
    }

    IKEv2Tunnel::Configuration c;
    // The root is sought in three places: the caller's secrets, then the one set with
    // setTrustedRoot, then the bundle. One that is present but empty does not fall through to the
    // next; it is refused.
    if (secrets && secrets->trustedRoot) {
        c.trustedRoot = *secrets->trustedRoot;
    } else {
        std::lock_guard lock(shared().mutex);
        c.trustedRoot = rootFromBundle(shared().root);
    }
    if (c.trustedRoot.empty()) refuse("No trusted root for IKEv2 gateways is installed");
    c.serverAddress = *protocol->serverAddress;
    // Without an identifier in the profile, the gateway has to prove the identity of the address
    // that was dialled.
    c.remoteIdentifier = protocol->remoteIdentifier.value_or(*protocol->serverAddress);
    c.localIdentifier = protocol->localIdentifier;
    c.username = *protocol->username;
    c.password = std::move(password);
    c.ikeProposal = ikeProposal(protocol->IKESecurityAssociationParameters);
    c.espProposal = espProposal(protocol->childSecurityAssociationParameters, protocol->enablePFS);
    c.ikeLifetimeMinutes = protocol->IKESecurityAssociationParameters.lifetimeMinutes;
    return c;
}

// Builds the whole configuration and throws it away, so the caller gets as an exception what start
// would report through its sink.
void NEIKEv2Backend::check(const NEVPNProfile& profile) { (void)configurationFor(profile, secrets_); }

// Takes effect at the next start, which copies the value into its configuration.
void NEIKEv2Backend::setOwner(uid_t owner) {
    std::lock_guard lock(mutex_);
    owner_ = owner;
}

// Does not throw for an unusable profile: the sink gets a disconnected status with the error
// instead, and the shared tunnel is left untouched, so another backend's connection survives.
void NEIKEv2Backend::start(const NEVPNProfile& profile, StatusSink sink) {
    IKEv2Tunnel::Configuration configuration;
    try {
        configuration = configurationFor(profile, secrets_);
    } catch (const NEVPNException& e) {
        if (sink) sink(NEVPNStatus::disconnected, ErrorObject{NEVPNErrorDomain, static_cast<long>(e.error()), e.what()});
        return;
    }
    {
        std::lock_guard lock(mutex_);
        configuration.owner = owner_;
    }
    auto& s = shared();
    // Held to the end of the method, through the tunnel's start. shutdownCharon takes the same
    // lock, so it cannot destroy the tunnel while the raw pointer below is in use.
    std::lock_guard starting(s.starting);
    IKEv2Tunnel* tunnel = nullptr;
    {
        std::lock_guard lock(s.mutex);
        tunnel = &sharedTunnelLocked();
    }
    // An earlier start's tunnel goes down first and says so to its own backend: the start
    // below must not announce it to this one, nor leave it up for a backend that no longer
    // owns the tunnel and whose stop would do nothing.
    tunnel->stop();
    std::unique_lock lock(s.mutex);
    if (s.tunnel.get() != tunnel) {
        // charon was shut down meanwhile (the service stops).
        if (sink) sink(NEVPNStatus::disconnected, ErrorObject{NEVPNErrorDomain, static_cast<long>(NEVPNError::connectionFailed),
                                                              "The IKEv2 connection was stopped"});
        return;
    }
    // From here on this start owns the tunnel. The number is kept both in the shared state and in
    // session_, and stop, virtualAddress and dns act only while the two agree.
    uint64_t owner = s.nextOwner++;
    s.owner = owner;
    s.sink = std::move(sink);
    {
        // Taken inside shared().mutex here; the other methods release mutex_ before they take the
        // shared one, so the two are never waited for in opposite orders.
        std::lock_guard mine(mutex_);
        session_ = owner;
    }
    // Captures the number and not this, so the observer does not depend on the backend object
    // still being alive.
    s.tunnel->setObserver([owner](const IKEv2Tunnel::Update& update) {
        NETunnelBackend::StatusSink target;
        {
            std::lock_guard inner(shared().mutex);
            if (shared().owner != owner) return;
            // The sink is copied and called after the lock is gone, so it may call back into
            // methods such as virtualAddress or dns that take the same mutex.
            target = shared().sink;
        }
        if (!target) return;
        switch (update.status) {
        case IKEv2Tunnel::Status::connecting:
        case IKEv2Tunnel::Status::disconnecting:
            break;  // the connection has announced these already
        case IKEv2Tunnel::Status::connected:
            target(NEVPNStatus::connected, std::nullopt);
            break;
        case IKEv2Tunnel::Status::disconnected:
            // Only a disconnect with a failure carries an error; one that was asked for arrives
            // without.
            if (update.failure != IKEv2Tunnel::Failure::none) {
                PlatformLog::error("[NEIKEv2Backend] IKEv2 connection failed: " + update.message);
                target(NEVPNStatus::disconnected, failureError(update.failure, update.message));
            } else {
                target(NEVPNStatus::disconnected, std::nullopt);
            }
            break;
        }
    });
    // Released before the start, since the observer just installed takes this mutex for every
    // update.
    lock.unlock();
    tunnel->start(configuration);
}

// Gives an address only while this backend's own start owns the tunnel and it is connected. A
// backend that was superseded gets nothing, not the address of its successor.
std::optional<std::string> NEIKEv2Backend::virtualAddress() const {
    uint64_t session;
    {
        std::lock_guard mine(mutex_);
        session = session_;
    }
    auto& s = shared();
    std::lock_guard lock(s.mutex);
    if (!s.tunnel || s.owner != session || s.tunnel->status() != IKEv2Tunnel::Status::connected) return std::nullopt;
    return s.tunnel->virtualAddress();
}

// Follows the same ownership rule as virtualAddress, with a default Dns as the answer when it is
// not met.
NETunnelBackend::Dns NEIKEv2Backend::dns() const {
    uint64_t session;
    {
        std::lock_guard mine(mutex_);
        session = session_;
    }
    auto& s = shared();
    std::lock_guard lock(s.mutex);
    if (!s.tunnel || s.owner != session || s.tunnel->status() != IKEv2Tunnel::Status::connected) return {};
    const auto dns = s.tunnel->dns();
    return Dns{dns.servers, dns.device, dns.routesAllTraffic};
}

// Does nothing when a later start has taken the tunnel over, so a stale backend cannot end someone
// else's connection. The owner is left in place, which is why the final disconnected update still
// reaches this backend's sink.
void NEIKEv2Backend::stop() {
    uint64_t session;
    {
        std::lock_guard mine(mutex_);
        session = session_;
    }
    auto& s = shared();
    IKEv2Tunnel* tunnel = nullptr;
    {
        std::lock_guard lock(s.mutex);
        if (s.owner != session || !s.tunnel) return;
        tunnel = s.tunnel.get();
    }
    // The tunnel reports disconnected through the observer when it is down.
    tunnel->stop();
}

} // namespace platform
