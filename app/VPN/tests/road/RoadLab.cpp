/*
 * Builds the connect road for one tunnel kind from a client and a gateway namespace, with the
 * gateway and a lab host on one side and the root daemons on the other. The gateway is started
 * first, because its certificates and keys feed what the client side is given. road() then
 * describes the lab as JSON, and probeCommand() wraps that in a command which enters the client
 * namespace and drops to the throwaway user. The functions that start daemons, build that command
 * and list links take folder, namespace and user as arguments, so LocalModeLab can share them.
 */
#include "RoadLab.h"

#include "OpenVPNHelperSDK/OpenVPNConnectionConfig.h"
#include "OpenVPNHelperSDK/VPNConfigFile.h"

#include "testsupport/Command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testsupport::Command;

namespace velmora::road {

namespace {

bool onPath(const std::string& program) {
    return Command::run({"sh", "-c", "command -v " + program + " >/dev/null"}).exitCode == 0;
}

} // namespace

std::string RoadLab::unavailableReason(Tunnel tunnel) {
    if (::geteuid() != 0) return "needs root (network namespaces and tunnels)";
    if (::access("/dev/net/tun", R_OK | W_OK) != 0) return "needs /dev/net/tun";
    switch (tunnel) {
    case Tunnel::openVPN: return onPath("openvpn") ? "" : "needs openvpn";
    case Tunnel::ikev2: return testsupport::IKEv2Responder::available() ? "" : "needs strongSwan's charon";
    case Tunnel::ferrowave:
        if (!onPath("wireguard-go")) return "needs wireguard-go";
        // The engine would hand the tunnel's DNS to it, and it cannot see a test namespace's links.
        if (::access("/run/systemd/resolve/io.systemd.Resolve", F_OK) == 0) return "systemd-resolved runs here";
        return "";
    }
    return "";
}

RoadLab::RoadLab(Tunnel tunnel) : tunnel_(tunnel) {
    std::string pattern = "/tmp/velmora-road-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    folder_ = pattern;
    // The member passes through to its own home and the daemons' sockets, and sees nothing else.
    ::chmod(folder_.c_str(), 0711);
    try {
        member_ = std::make_unique<labsupport::ThrowawayUser>();
        net_ = std::make_unique<testsupport::NetnsPair>("rd", "198.18.21");
        switch (tunnel) {
        case Tunnel::openVPN: startOpenVPN(); break;
        case Tunnel::ikev2: startIKEv2(); break;
        case Tunnel::ferrowave: startFerrowave(); break;
        }
        labHost_ = std::make_unique<testsupport::LabHost>(gatewayNamespace(), std::vector<std::string>{"10.6.0.1"});
        startTunnelService(folder_, clientNamespace(), *member_, tunnelService_);
    } catch (...) {
        // A constructor that throws gets no destructor call. stopAll() copes with a half-built
        // lab: the pids are tested first, and resetting an empty pointer does nothing.
        stopAll();
        throw;
    }
}

RoadLab::~RoadLab() { stopAll(); }

// The order goes from the users to what they use: the daemons are stopped while their namespace
// and folder still exist, the servers go before net_, and the folder with the logs and sockets
// goes last. Each handle is reset on the way, so a second call has nothing to stop; a pid kept
// after its process ended could by then belong to another one.
void RoadLab::stopAll() {
    if (tunnelService_) {
        Command::stop(*tunnelService_, std::chrono::seconds(30));
        tunnelService_.reset();
    }
    labHost_.reset();
    if (helper_) {
        Command::stop(*helper_, std::chrono::seconds(20));
        helper_.reset();
    }
    ipService_.reset();
    identity_.reset();
    ferrowave_.reset();
    ikev2_.reset();
    openvpn_.reset();
    net_.reset();
    member_.reset();
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

void RoadLab::startOpenVPN() {
    testsupport::OpenVPNServer::Options options;
    options.folder = folder_ / "gateway";
    options.networkNamespace = gatewayNamespace();
    options.listenAddress = gatewayAddress();
    options.username = username;
    options.password = password;
    options.udpPool = openVPNPool;
    openvpn_ = std::make_unique<testsupport::OpenVPNServer>(options);
    openvpn_->start("udp");

    // The service's template resources, and the helper daemon in the client namespace.
    fs::create_directories(templateResources());
    // The client must hold this gateway's own CA certificate and tls-auth key or the handshake
    // fails, so both are copied from the server made above.
    fs::copy_file(openvpn_->caCertificate(), templateResources() / "ca.crt");
    fs::copy_file(openvpn_->tlsAuthKey(), templateResources() / "tls-auth.key");
    startOpenVPNHelper(folder_, clientNamespace(), *member_, helper_);
}

void startOpenVPNHelper(const fs::path& folder, const std::string& networkNamespace, const labsupport::ThrowawayUser& member,
                        std::optional<pid_t>& helper) {
    // A DNS tool that only notes what it was asked (the namespace has no resolver to set).
    fs::create_directories(folder / "sock");
    ::chmod((folder / "sock").c_str(), 0755);
    Command::writeFile(folder / "dns-tool.sh", "#!/bin/sh\necho \"$*\" >> " + (folder / "dns-tool.log").string() + "\n", 0700);
    // The member is admitted by uid alone, with the group list left empty; socketGroup is the
    // member's own group, since the probe is what connects to the socket.
    Command::writeFile(folder / "helper.json",
                       Json{{"allowedUsers", Json::array({member.uid()})},
                            {"allowedGroups", Json::array()},
                            {"socketGroup", member.gid()},
                            {"openvpnProgram", "/usr/sbin/openvpn"},
                            {"dnsToolProgram", (folder / "dns-tool.sh").string()}}
                           .dump(),
                       0600);
    const auto socket = folder / "sock" / "helper.sock";
    pid_t pid = Command::spawn({"ip", "netns", "exec", networkNamespace, VELMORA_HELPER_BUILD_PROGRAM, "--socket",
                                socket.string(), "--runtime", (folder / "helper-run").string(), "--config",
                                (folder / "helper.json").string(),
                                // The member's probe stands for the application program: the
                                // member's own group stands for the program's.
                                "--program-group", std::to_string(member.gid()), "--log-stderr"},
                               folder / "helper.log");
    if (pid < 0) throw std::runtime_error("cannot start the OpenVPN helper");
    // Handed to the caller before the wait: if the socket does not show up, the caller's cleanup
    // can still stop the process.
    helper = pid;
    if (!Command::waitFor([&] { return fs::exists(socket); }, std::chrono::seconds(15))) {
        // The log goes into the message because the cleanup that follows this throw removes the
        // folder it lies in.
        throw std::runtime_error("the OpenVPN helper did not start:\n" + Command::readFile(folder / "helper.log"));
    }
}

namespace {
// The Ferrowave provider program where the packet-tunnel backend looks for it, under its
// bundle identifier, in a folder only root can change; put in place by a rename, so a
// provider started from the one before is stale.
void installProvider(const fs::path& folder) {
    fs::create_directories(folder / "extensions");
    const auto staged = folder / "extensions" / ".staged";
    // With exec the provider takes the script's place, so the pid of the started script is the
    // provider's and signals reach it directly.
    Command::writeFile(staged, std::string("#!/bin/sh\nexec ") + FERROWAVE_PROVIDER_PROGRAM + " \"$@\"\n", 0700);
    // The staged file lies in the same folder, so the rename is one atomic step: the final name
    // leads to the old script or the new one, never to a half-written one.
    fs::rename(staged, folder / "extensions" / "com.velmora.macos.sideload.ferrowaveTunnelProvider");
}
} // namespace

// Repeats the installation in a lab that already runs: the content is the same but the file is a
// new one, which is what makes an earlier provider stale.
void RoadLab::reinstallProvider() const { installProvider(folder_); }

void startTunnelService(const fs::path& folder, const std::string& networkNamespace, const labsupport::ThrowawayUser& member,
                        std::optional<pid_t>& service) {
    // Both start functions make this folder, so they work in either order and a lab without the
    // OpenVPN helper has it too; a folder that exists is no error.
    fs::create_directories(folder / "sock");
    ::chmod((folder / "sock").c_str(), 0755);
    installProvider(folder);
    // A ping from an ordinary user: ICMP echo sockets for every group, in this namespace only.
    Command::run({"ip", "netns", "exec", networkNamespace, "sysctl", "-qw", "net.ipv4.ping_group_range=0 2147483647"});
    const auto socket = folder / "sock" / "tunnels.sock";
    pid_t pid = Command::spawn({"ip", "netns", "exec", networkNamespace, "env",
                                "VELMORA_EXTENSIONS_DIR=" + (folder / "extensions").string(), VELMORA_TUNNEL_SERVICE_PROGRAM,
                                "--socket", socket.string(), "--data", (folder / "tunnels-data").string(), "--runtime",
                                (folder / "tunnels-run").string(), "--group", member.name(),
                                // As for the helper: the member's own group stands for the program's.
                                "--program-group", member.name(), "--log-stderr"},
                               folder / "tunnels.log");
    if (pid < 0) throw std::runtime_error("cannot start the tunnel service");
    service = pid;
    if (!Command::waitFor([&] { return fs::exists(socket); }, std::chrono::seconds(15))) {
        throw std::runtime_error("the tunnel service did not start:\n" + Command::readFile(folder / "tunnels.log"));
    }
}

// Runs as root to prepare a home for a program that will not: the files are copied and written
// first, then handed over with chown, and then the folder is closed to others. The road is taken
// by value because its paths are changed to the copies, while the caller's own road stays as it
// was. The environment argument holds extra NAME=value words.
std::vector<std::string> memberProbeCommand(const fs::path& home, Json road, const std::string& networkNamespace,
                                            const labsupport::ThrowawayUser& member, const fs::path& tunnelServiceSocket,
                                            std::vector<std::string> environment) {
    fs::create_directories(home);
    // What the member's program reads of the lab, copied into the member's home.
    for (const char* key : {"ikev2_root_pem", "ikev2_root_der", "openvpn_resources"}) {
        // A road has only the keys of its tunnel kind: the two roots for IKEv2, the resources
        // folder for OpenVPN, none of them for Ferrowave.
        if (!road.contains(key)) continue;
        const fs::path from = road[key].get<std::string>();
        // Copies are named by file name alone: ikev2-gateway-root.der becomes
        // lab-ikev2-gateway-root.der. Two sources with the same file name would therefore
        // overwrite each other.
        const fs::path to = home / ("lab-" + from.filename().string());
        fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        road[key] = to.string();
    }
    Command::writeFile(home / "road.json", road.dump(), 0600);
    // Must follow the last write: what root creates in the home afterwards stays root's, and
    // road.json with mode 0600 would then be unreadable to the member.
    Command::check({"chown", "-R", std::to_string(member.uid()) + ":" + std::to_string(member.gid()), home.string()});
    ::chmod(home.c_str(), 0700);
    // The order of the words matters. Entering the namespace needs root, so `ip netns exec` comes
    // first and setpriv gives up the uid, the gid and the inheritable capabilities only
    // afterwards. As --reset-env clears the environment, the variables are set by an env placed
    // behind it.
    std::vector<std::string> command{"ip",
                                     "netns",
                                     "exec",
                                     networkNamespace,
                                     "setpriv",
                                     "--reuid=" + std::to_string(member.uid()),
                                     "--regid=" + std::to_string(member.gid()),
                                     "--init-groups",
                                     "--inh-caps=-all",
                                     "--reset-env",
                                     "env",
                                     "VELMORA_HOME=" + home.string(),
                                     "HOME=" + home.string(),
                                     std::string("VELMORA_TUNNEL_SERVICE_SOCKET=") + tunnelServiceSocket.string()};
    // The sanitizers' settings of the test run, which --reset-env cleared.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) command.push_back(std::string(name) + "=" + value);
    }
    // These come after the built-in variables, and env keeps the later value of a name given
    // twice, so a caller can override them. The probe must follow the last NAME=value word,
    // because env takes the first other word as the program to run.
    command.insert(command.end(), environment.begin(), environment.end());
    command.push_back(CONNECT_ROAD_PROBE);
    command.push_back((home / "road.json").string());
    return command;
}

void RoadLab::startIKEv2() {
    testsupport::IKEv2Responder::Options options;
    options.networkNamespace = gatewayNamespace();
    options.address = gatewayAddress();
    options.folder = folder_ / "gateway";
    options.username = username;
    options.password = password;
    // The client names the gateway by its address, as the service's gateways are named.
    options.gatewayIdentity = gatewayAddress();
    ikev2_ = std::make_unique<testsupport::IKEv2Responder>(options);
    ikev2RootPem_ = ikev2_->rootCertificate();
    ikev2RootDer_ = folder_ / "ikev2-gateway-root.der";
    Command::check({"openssl", "x509", "-in", ikev2RootPem_.string(), "-outform", "der", "-out", ikev2RootDer_.string()});
    // The gateway-identity endpoint: the gateway's own certificate on https :4443.
    testsupport::LoopbackHttpService::Options identity;
    identity.https = true;
    identity.bindAddress = gatewayAddress();
    identity.port = 4443;
    identity.networkNamespace = gatewayNamespace();
    // The endpoint shows the very certificate the IKEv2 gateway uses, so the responder has to be
    // made before this point.
    identity.certificateFile = ikev2_->serverCertificate();
    identity.keyFile = ikev2_->serverKey();
    identity.workerThreads = 2;
    identity_ = std::make_unique<testsupport::LoopbackHttpService>(identity);
}

void RoadLab::startFerrowave() {
    testsupport::WireGuardGateway::Options options;
    options.folder = folder_ / "gateway";
    options.networkNamespace = gatewayNamespace();
    options.innerAddress = std::string(ferrowaveGatewayInner) + "/24";
    ferrowave_ = std::make_unique<testsupport::WireGuardGateway>(options);
    // The member gets one address (/32) inside the gateway's /24, the same one that /ip reports
    // and road() gives as local_address; the three have to agree. The gateway learns only the
    // public half of clientKey_, while the private half goes to the probe through road().
    ferrowave_->setPeer(clientKey_.publicKey(), std::string(ferrowaveMemberAddress) + "/32");
    // The gateway's own answer about the member's address inside the tunnel.
    testsupport::LoopbackHttpService::Options ip;
    ip.bindAddress = ferrowaveGatewayInner;
    ip.port = 4444;
    ip.networkNamespace = gatewayNamespace();
    ip.workerThreads = 2;
    // Bound to the gateway's address inside the tunnel, which exists only once the WireGuard
    // gateway does, hence its place after it.
    ipService_ = std::make_unique<testsupport::LoopbackHttpService>(ip);
    ipService_->respond("GET", "/ip",
                        testsupport::ScriptedResponse::json(200, Json{{"dynamic_ip", ferrowaveMemberAddress}}.dump()));
}

std::string RoadLab::ferrowaveGatewayPublicKey() const { return ferrowave_ ? ferrowave_->publicKey().base64() : ""; }

Json RoadLab::road(int rounds) const {
    Json road = {{"username", username},
                 {"password", password},
                 {"public_address", publicAddress},
                 {"rounds", rounds}};
    switch (tunnel_) {
    case Tunnel::openVPN:
        road["protocol"] = "udp";
        road["gateway"] = {{"technology", "openvpn_udp"}, {"address", gatewayAddress()}, {"hostname", "udp.lab.test"}};
        road["openvpn_socket"] = helperSocket().string();
        road["openvpn_resources"] = templateResources().string();
        break;
    case Tunnel::ikev2:
        road["protocol"] = "ikev2";
        road["gateway"] = {{"technology", "ikev2_ipsec"},
                           {"address", gatewayAddress()},
                           {"hostname", testsupport::IKEv2Responder::identity}};
        road["ikev2_root_pem"] = ikev2RootPem_.string();
        road["ikev2_root_der"] = ikev2RootDer_.string();
        break;
    case Tunnel::ferrowave:
        road["protocol"] = "ferrowave";
        road["gateway"] = {{"technology", "ferrowave"},
                           {"address", gatewayAddress()},
                           {"hostname", "wg.lab.test"},
                           {"server_key", ferrowaveGatewayPublicKey()},
                           {"local_address", ferrowaveMemberAddress},
                           {"tunnel_cidrs", {"10.6.12.0/24"}}};
        road["ferrowave_keys"] = {{"private", clientKey_.base64()}, {"public", clientKey_.publicKey().base64()}};
        break;
    }
    road["lab_hosts"] = {{"openvpn_udp", "10.6.20.1"}, {"ikev2_ipsec", "10.6.0.1"}, {"ferrowave", ferrowaveGatewayInner}};
    return road;
}

std::vector<std::string> RoadLab::probeCommand(const Json& road) {
    // The counter gives home-1, home-2 and so on, so a later run starts without the files of an
    // earlier one; home_ keeps the latest.
    home_ = folder_ / ("home-" + std::to_string(++homes_));
    return memberProbeCommand(home_, road, clientNamespace(), *member_, tunnelServiceSocket());
}

std::string RoadLab::tunnelServiceLog() const { return Command::readFile(folder_ / "tunnels.log"); }

// Makes a configuration that openvpn can run on its own, without the helper. The text is what the
// SDK produces for the same gateway, with only the login line changed. It needs a lab made for
// Tunnel::openVPN, because only that one fills the template folder.
fs::path RoadLab::plainOpenVPNConfig() const {
    openvpnhelper::OpenVPNConnectionConfig config("lab", gatewayAddress(), openvpnhelper::OpenVPNConnectionProtocol::udp,
                                                  std::nullopt, std::nullopt, username, password, std::nullopt);
    openvpnhelper::VPNConfigFile file(config, openvpnhelper::TemplateResources::load(templateResources()));
    auto text = file.fileContents().value_or("");
    fs::path credentials = folder_ / "plain-credentials.txt";
    Command::writeFile(credentials, std::string(username) + "\n" + password + "\n", 0600);
    // The newline is part of the search, so a line that already names a file does not match. In
    // the bare form openvpn asks for the login; with a file name it reads the user name and the
    // password from the file's first two lines.
    const std::string line = "auth-user-pass\n";
    auto at = text.find(line);
    if (at == std::string::npos) throw std::runtime_error("the template has no auth-user-pass line");
    text.replace(at, line.size(), "auth-user-pass " + credentials.string() + "\n");
    fs::path out = folder_ / "plain-udp.ovpn";
    Command::writeFile(out, text, 0600);
    return out;
}

std::string RoadLab::helperLog() const { return Command::readFile(folder_ / "helper.log"); }

std::string RoadLab::gatewayLog() const {
    switch (tunnel_) {
    case Tunnel::openVPN: return Command::readFile(openvpn_->log("udp")) + "\nhelper:\n" + helperLog();
    case Tunnel::ikev2:
        return Command::readFile(folder_ / "gateway" / "charon" / "charon.log") + "\ntunnel service:\n" + tunnelServiceLog() +
               "\nclient charon:\n" + Command::readFile(folder_ / "tunnels-run" / "ikev2" / "charon.log");
    // A Ferrowave lab offers the tunnel service's log alone, with nothing from the gateway itself.
    case Tunnel::ferrowave: return "tunnel service:\n" + tunnelServiceLog();
    }
    return "";
}

std::vector<std::string> RoadLab::clientLeftovers() const { return linksLeftIn(clientNamespace(), "vrd"); }

// ownPrefix marks the links the lab itself made, "vrd" here and "vml" in LocalModeLab; neither
// they nor lo count as leftovers.
std::vector<std::string> linksLeftIn(const std::string& networkNamespace, const std::string& ownPrefix) {
    auto links = [&] {
        std::vector<std::string> leftovers;
        auto listed = Command::run({"ip", "-n", networkNamespace, "-o", "link", "show"});
        std::istringstream lines(listed.output);
        for (std::string line; std::getline(lines, line);) {
            auto first = line.find(": ");
            // Only "N: name…" lines (ip may add a warning about a pair's other end, such as
            // another test's namespace that went away meanwhile).
            if (first == std::string::npos || line.find_first_not_of("0123456789") != first) continue;
            // In "7: tun0: <UP>" the first colon is at 1 and the next at 7, so 7 - 1 - 2 = 4
            // characters give tun0. For one end of a pair, "8: vrd1@if7:", the part from the @ on
            // is cut off below, which leaves vrd1.
            auto name = line.substr(first + 2, line.find(':', first + 2) - first - 2);
            name = name.substr(0, name.find('@'));
            if (name != "lo" && name.rfind(ownPrefix, 0) != 0) leftovers.push_back("link " + name);
        }
        return leftovers;
    };
    std::vector<std::string> leftovers;
    // Links may take a moment to go after a disconnect, so the list is taken again until it is
    // empty; when the time is up, leftovers still holds the last listing, and that is returned.
    Command::waitFor([&] { return (leftovers = links()).empty(); }, std::chrono::seconds(15));
    return leftovers;
}

} // namespace velmora::road
