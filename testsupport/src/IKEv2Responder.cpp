/*
 * Runs a strongSwan charon as an IKEv2 gateway inside a given network namespace. The constructor
 * makes throwaway certificates with openssl, starts the daemon, then loads key, address pool, EAP
 * secret and connection over its vici control socket. Each step feeds the next, and a failed one
 * ends construction with an exception. A second, unrelated root is made as well and signs nothing
 * here.
 */
#include "testsupport/IKEv2Responder.h"

#include "platform/tunnels/ViciClient.h"
#include "testsupport/Command.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace testsupport {

namespace {
using namespace std::chrono_literals;
using Tree = platform::ViciMessage::Tree;

// A file that cannot be opened gives an empty string, not an error.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
} // namespace

// Root is required along with an executable charon at the path the constructor starts.
bool IKEv2Responder::available() { return ::geteuid() == 0 && ::access("/usr/lib/ipsec/charon", X_OK) == 0; }

IKEv2Responder::IKEv2Responder(const NetnsPair& net, const std::filesystem::path& folder)
    : IKEv2Responder(Options{net.server(), net.serverAddress(), folder}) {}

IKEv2Responder::IKEv2Responder(const Options& options) {
    const auto& folder = options.folder;
    std::filesystem::create_directories(folder);
    rootCertificate_ = folder / "ca.crt";
    auto p = [&](const char* name) { return (folder / name).string(); };
    auto root = [&](const char* key, const char* crt, const char* cn) {
        Command::check({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", p(key), "-out", p(crt), "-days",
                        "2", "-subj", std::string("/CN=") + cn, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                        "keyUsage=critical,keyCertSign,cRLSign"});
    };
    // Both roots are self-signed; only ca.key signs the server's certificate below, so a client
    // that trusts just other.crt has no chain to it.
    root("ca.key", "ca.crt", "Velmora Test Root");
    root("other.key", "other.crt", "Some Other Root");
    Command::check({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", p("server.key"), "-out", p("server.csr"),
                    "-subj", std::string("/CN=") + identity});
    // The stream is a temporary that is closed at the end of this statement, so the extensions are
    // on disk before openssl reads them.
    std::ofstream(folder / "server.ext") << "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
                                            "extendedKeyUsage=serverAuth,1.3.6.1.5.5.8.2.2\nsubjectAltName=DNS:"
                                         << identity << ",IP:" << options.address << "\n";
    Command::check({"openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.crt"), "-CAkey", p("ca.key"),
                    "-CAcreateserial", "-out", p("server.crt"), "-days", "2", "-extfile", p("server.ext")});
    rootPem_ = readFile(folder / "ca.crt");
    otherRootPem_ = readFile(folder / "other.crt");

    // The inner address sits on the namespace's loopback, so it exists before any tunnel is up.
    NetnsPair::runIn(options.networkNamespace, {"ip", "addr", "add", std::string(innerAddress) + "/32", "dev", "lo"});
    charon_ = std::make_unique<platform::CharonProcess>(platform::CharonProcess::Options{
        folder / "charon", "/usr/lib/ipsec/charon", options.networkNamespace, std::nullopt, std::chrono::milliseconds(5000)});
    charon_->start();
    platform::ViciClient vici(charon_->controlSocket().string());
    vici.connect(10s);
    // A reply without a "success" field reads as "" and counts as a refusal, with the whole reply
    // put in the exception.
    auto require = [&](const char* command, const Tree& message) {
        auto reply = vici.request(command, message, 10s);
        if (reply.value("success", "") != "yes") {
            throw std::runtime_error(std::string("responder refused ") + command + ": " + reply.dump());
        }
    };
    require("load-key", {{"type", "rsa"}, {"data", readFile(folder / "server.key")}});
    Tree pool = {{"addrs", "10.6.0.10-10.6.0.250"}};
    std::vector<std::string> given = options.dnsServers;
    given.insert(given.end(), options.uncarriedDnsServers.begin(), options.uncarriedDnsServers.end());
    if (!given.empty()) pool["dns"] = given;
    std::vector<std::string> carried{"10.6.0.0/24"};
    for (const auto& server : options.dnsServers) carried.push_back(server + "/32");
    require("load-pool", {{"vpool", pool}});
    require("load-shared", {{"id", "eap-member"}, {"type", "EAP"}, {"data", options.password}, {"owners", Tree::array({options.username})}});
    // The gateway proves itself by certificate and the client by EAP-MSCHAPv2. Setting
    // gatewayIdentity changes just the configured IKE identity: the certificate still names
    // identity and the address.
    require("load-conn",
            {{"rw",
              {{"version", "2"},
               {"encap", "yes"},
               {"local_addrs", Tree::array({options.address})},
               {"proposals", Tree::array({"aes256gcm16-prfsha384-modp3072"})},
               {"send_cert", "always"},
               {"pools", Tree::array({"vpool"})},
               {"local-1", {{"auth", "pubkey"}, {"certs", Tree::array({readFile(folder / "server.crt")})},
                             {"id", options.gatewayIdentity.value_or(identity)}}},
               {"remote-1", {{"auth", "eap-mschapv2"}, {"eap_id", "%any"}}},
               {"children", {{"net", {{"local_ts", carried},
                                      {"esp_proposals", Tree::array({"aes256-sha256"})}}}}}}}});
}

IKEv2Responder::~IKEv2Responder() = default;

} // namespace testsupport
