/*
 * Runs OpenVPN servers inside a network namespace, one for UDP and one for TCP as asked. The
 * constructor prepares what both share in the options' folder: a short-lived certificate
 * authority, a server certificate, a tls-auth key and a script that checks the credentials.
 * start() then writes a transport's configuration, launches the process and waits for its log to
 * say that it is up. The servers run until stop() or the destructor ends them; the folder itself
 * is left in place.
 */
#include "testsupport/OpenVPNServer.h"

#include "testsupport/Command.h"

#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {

OpenVPNServer::OpenVPNServer(Options options) : options_(std::move(options)) {
    if (options_.password.find('\n') != std::string::npos || options_.username.find('\n') != std::string::npos) {
        throw std::invalid_argument("credentials with a line break");
    }
    fs::create_directories(options_.folder / "pki");
    makePki();
    // The expected credentials sit in a file of their own, so any text compares as it is.
    Command::writeFile(options_.folder / "expected", options_.username + "\n" + options_.password + "\n", 0600);
    // OpenVPN passes the script a file with the client's name and password on its first two lines,
    // and exit status 0 lets the client in. The script finds the expected file beside itself,
    // whatever the working directory is.
    Command::writeFile(options_.folder / "verify.sh",
                       "#!/bin/sh\nexpected=\"$(dirname \"$0\")/expected\"\n"
                       "[ \"$(sed -n 1p \"$1\")\" = \"$(sed -n 1p \"$expected\")\" ] && "
                       "[ \"$(sed -n 2p \"$1\")\" = \"$(sed -n 2p \"$expected\")\" ]\n",
                       0700);
}

OpenVPNServer::~OpenVPNServer() {
    for (auto& [proto, pid] : servers_) Command::stop(pid);
    servers_.clear();
}

// The order is fixed, since later commands read files of earlier ones: the authority's key and
// self-signed certificate, then the server's key and request, then the signed certificate.
void OpenVPNServer::makePki() {
    fs::path pki = options_.folder / "pki";
    auto p = [&](const char* name) { return (pki / name).string(); };
    // Signing a request does not take over its extensions by default, so the server's come from
    // this file's "srv" section. serverAuth is what a client looks for when it insists on a server
    // certificate.
    Command::writeFile(pki / "ext.cnf",
                       "[srv]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyAgreement\n"
                       "extendedKeyUsage=serverAuth\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n",
                       0600);
    Command::check({"openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", p("ca.key")});
    Command::check({"openssl", "req", "-x509", "-new", "-key", p("ca.key"), "-sha256", "-days", "2", "-subj",
                    "/CN=velmora-test-ca", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                    "keyUsage=critical,keyCertSign,cRLSign", "-out", p("ca.crt")});
    Command::check({"openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", p("server.key")});
    Command::check({"openssl", "req", "-new", "-key", p("server.key"), "-subj", "/CN=velmora-test-server", "-out",
                    p("server.csr")});
    Command::check({"openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.crt"), "-CAkey", p("ca.key"),
                    "-CAcreateserial", "-days", "2", "-sha256", "-extfile", p("ext.cnf"), "-extensions", "srv", "-out",
                    p("server.crt")});
    // The static key for tls-auth; both ends need the same one.
    Command::check({"openvpn", "--genkey", "secret", p("ta.key")});
}

void OpenVPNServer::start(const std::string& proto) {
    if (proto != "udp" && proto != "tcp") throw std::invalid_argument("unknown transport " + proto);
    bool udp = proto == "udp";
    fs::path pki = options_.folder / "pki";
    // Clients show no certificate, so the user name stands in as their common name and the script
    // alone decides who gets in; script-security 2 is what allows OpenVPN to run it. The 0 after
    // the tls-auth key is the direction, so a client uses 1. "dh none" leaves the key exchange to
    // elliptic curves. The exit notice is added for UDP only, as a TCP peer sees the connection
    // close.
    std::string conf = "dev tun\ntopology subnet\nproto " + std::string(udp ? "udp" : "tcp-server") + "\nlocal " +
                       options_.listenAddress + "\nport " + std::to_string(udp ? udpPort : tcpPort) + "\nserver " +
                       (udp ? options_.udpPool : options_.tcpPool) + " 255.255.255.0\n" + "ca " + (pki / "ca.crt").string() +
                       "\ncert " + (pki / "server.crt").string() + "\nkey " + (pki / "server.key").string() +
                       "\ndh none\ntls-auth " + (pki / "ta.key").string() +
                       " 0\nauth SHA512\nverify-client-cert none\nusername-as-common-name\n"
                       "script-security 2\nauth-user-pass-verify " +
                       (options_.folder / "verify.sh").string() + " via-file\npush \"dhcp-option DNS " + pushedDNS +
                       "\"\nkeepalive 10 60\n"
                       // The client's configuration asks for LZO framing (a compression byte before
                       // every packet); the service's gateways keep that framing without compressing.
                       "comp-lzo no\n"
                       "verb 3\n" + (udp ? "explicit-exit-notify 1\n" : "");
    fs::path confFile = options_.folder / ("server-" + proto + ".conf");
    Command::writeFile(confFile, conf, 0600);
    // Empties the log first, so the ready message of an earlier run is not taken for this one's.
    Command::writeFile(log(proto), "", 0600);
    pid_t pid = Command::spawn({"ip", "netns", "exec", options_.networkNamespace, "openvpn", "--config", confFile.string()},
                               log(proto));
    if (pid < 0) throw std::runtime_error("cannot start the OpenVPN server");
    // Noted before the wait, so a server that does not come up in time is still ended by stop() or
    // the destructor.
    servers_[proto] = pid;
    if (!Command::waitFor(
            [&] { return Command::readFile(log(proto)).find("Initialization Sequence Completed") != std::string::npos; },
            std::chrono::seconds(15))) {
        throw std::runtime_error("the " + proto + " server did not start:\n" + Command::readFile(log(proto)));
    }
}

// Does nothing for a transport that was not started. The entry is erased, so the destructor will
// not stop the same process again.
void OpenVPNServer::stop(const std::string& proto) {
    auto it = servers_.find(proto);
    if (it == servers_.end()) return;
    Command::stop(it->second);
    servers_.erase(it);
}

} // namespace testsupport
