/*
 * Runs velmora-local, the tunnel service and the OpenVPN helper as root inside one client network
 * namespace, and reports what remains once they have been stopped. The constructor makes the
 * folder, the user and the namespace first, then starts the daemons and waits for READY; road()
 * and probeCommand() then turn what velmora-local printed into a command for the probe. One
 * temporary folder holds the sockets, the logs and the setting that tie the processes together.
 * stop() takes everything down in an order that leaves room to look for leftovers, and also serves
 * the destructor and a constructor that fails.
 */
#include "LocalModeLab.h"

#include "RoadLab.h"

#include "testsupport/Command.h"
#include "testsupport/IKEv2Responder.h"
#include "testsupport/LabNetwork.h"
#include "testsupport/LocalLab.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testsupport::Command;

namespace velmora::road {

namespace {

// Running, and not merely a zombie.
bool alive(pid_t pid) {
    // The state letter follows the process name, which stands in parentheses and may itself hold a
    // ')', so the last one is searched: in "412 (a) b) Z 1" that is the one before Z, and the
    // state is two places further on. Text without a ')' counts as not alive.
    auto stat = Command::readFile("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

std::vector<pid_t> processesIn(const std::string& ns) {
    std::vector<pid_t> pids;
    std::istringstream words(Command::run({"ip", "netns", "pids", ns}).output);
    for (std::string word; words >> word;) {
        // Words that are not all digits are skipped, so a message from ip in the output cannot
        // reach stol, which would throw on it.
        if (word.find_first_not_of("0123456789") == std::string::npos) pids.push_back(static_cast<pid_t>(std::stol(word)));
    }
    return pids;
}

// The processes whose network namespace is the file's (a namespace mounted where only the
// process that made it sees it: velmora-local's own mount namespace, reached through its
// /proc root).
std::vector<pid_t> processesInNamespaceFile(const fs::path& file) {
    std::vector<pid_t> pids;
    struct stat target {};
    if (::stat(file.c_str(), &target) != 0) return pids;
    // The kernel shows a process's namespace as a link text such as "net:[4026532281]", where the
    // number is the inode of the namespace file, so equal inodes mean the same namespace.
    const auto wanted = "net:[" + std::to_string(target.st_ino) + "]";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code linkError;
        // A process may end between the listing and this read; the error code then leaves an empty
        // path, which matches nothing.
        if (fs::read_symlink(entry.path() / "ns" / "net", linkError).string() == wanted) {
            pids.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return pids;
}

} // namespace

std::string LocalModeLab::unavailableReason() {
    for (auto tunnel : {Tunnel::openVPN, Tunnel::ikev2, Tunnel::ferrowave}) {
        if (auto why = RoadLab::unavailableReason(tunnel); !why.empty()) return why;
    }
    if (testsupport::LabNetwork::anotherRunIsAlive(testsupport::LocalLab::networkOptions())) {
        return "another velmora-local runs here";
    }
    return "";
}

LocalModeLab::LocalModeLab() {
    std::string pattern = "/tmp/vlr-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    folder_ = pattern;
    ::chmod(folder_.c_str(), 0711);
    try {
        member_ = std::make_unique<labsupport::ThrowawayUser>();
        // The member's own folder: velmora-local writes the setting and its files there as them.
        fs::create_directories(folder_ / "member");
        Command::check({"chown", std::to_string(member_->uid()) + ":" + std::to_string(member_->gid()),
                        (folder_ / "member").string()});
        ::chmod((folder_ / "member").c_str(), 0700);
        client_ = std::make_unique<testsupport::NetworkNamespace>("vlr");
        startOpenVPNHelper(folder_, clientNamespace(), *member_, helper_);
        startTunnelService(folder_, clientNamespace(), *member_, tunnelService_);
        // `ip netns exec` replaces itself with the program, so the pid returned here is
        // velmora-local's own; the lab namespace, the veth link and the run folder are all looked
        // up by that number later.
        pid_t pid = Command::spawn({"ip", "netns", "exec", clientNamespace(), VELMORA_LOCAL_PROGRAM, "--setting",
                                    (folder_ / "member" / "local-service.json").string(), "--owner",
                                    std::to_string(member_->uid()) + ":" + std::to_string(member_->gid())},
                                   folder_ / "velmora-local.out");
        if (pid < 0) throw std::runtime_error("cannot start velmora-local");
        // Recorded before the wait, so a start that times out is still stopped by the catch below.
        service_ = pid;
        everStarted_.push_back(pid);
        if (!Command::waitFor([&] { return serviceOutput().find("READY\n") != std::string::npos; }, std::chrono::seconds(120))) {
            throw std::runtime_error("velmora-local did not come up:\n" + serviceOutput());
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the cleanup has to
        // happen here.
        stop();
        throw;
    }
}

LocalModeLab::~LocalModeLab() { stop(); }

std::string LocalModeLab::labNamespace() const {
    // For pid 412 the name is velmora-local-412; it is empty until velmora-local has been started
    // and again after stop().
    return everStarted_.empty() ? "" : "velmora-local-" + std::to_string(everStarted_.back());
}

std::string LocalModeLab::gatewayAddress() {
    return testsupport::LocalLab::networkOptions().subnet + ".1";
}

std::string LocalModeLab::printed(const std::string& label) const {
    auto text = serviceOutput();
    auto at = text.find(label);
    if (at == std::string::npos) return "";
    // The padding after the label is skipped and the value runs to the end of its line:
    // "Organization:   Lab One" gives "Lab One".
    at = text.find_first_not_of(' ', at + label.size());
    return text.substr(at, text.find('\n', at) - at);
}

Json LocalModeLab::road(const std::string& protocol) const { return road(std::vector<std::string>{protocol}); }

Json LocalModeLab::road(const std::vector<std::string>& protocols) const {
    Json labHosts = Json::object();
    for (const char* technology : {"openvpn_udp", "openvpn_tcp", "ikev2_ipsec", "ferrowave"}) {
        labHosts[technology] = testsupport::LocalLab::labHostAddress(technology);
    }
    // The list of protocols must not be empty, as front() is taken without a check.
    return Json{{"local", {{"organization", printed("Organization:")}, {"email", printed("E-mail:")}, {"password", printed("Password:")}}},
                {"protocol", protocols.front()},
                {"protocols", protocols},
                {"openvpn_socket", (folder_ / "sock" / "helper.sock").string()},
                {"lab_hosts", labHosts}};
}

std::vector<std::string> LocalModeLab::probeCommand(const Json& road) {
    // Each call gets a new folder (h1, h2 and so on), so one probe run does not find what an
    // earlier one stored.
    auto home = folder_ / "member" / ("h" + std::to_string(++homes_));
    return memberProbeCommand(home, road, clientNamespace(), *member_, folder_ / "sock" / "tunnels.sock",
                              {"VELMORA_LOCAL_SERVICE=" + (folder_ / "member" / "local-service.json").string()});
}

std::string LocalModeLab::tunnelServiceLog() const { return Command::readFile(folder_ / "tunnels.log"); }

std::string LocalModeLab::serviceOutput() const { return Command::readFile(folder_ / "velmora-local.out"); }

std::string LocalModeLab::helperLog() const { return Command::readFile(folder_ / "helper.log"); }

std::vector<pid_t> LocalModeLab::labProcesses() const {
    // velmora-local mounted its lab namespace inside the mount namespace `ip netns exec`
    // gave it, which this process does not see.
    if (!service_) return {};
    return processesInNamespaceFile(fs::path("/proc") / std::to_string(*service_) / "root" / "run" / "netns" / labNamespace());
}

std::vector<std::string> LocalModeLab::clientLeftovers() const { return linksLeftIn(clientNamespace(), "vml"); }

std::vector<std::string> LocalModeLab::stop() {
    std::vector<std::string> left;
    const auto lab = labNamespace();
    // Taken while velmora-local still runs: its /proc entry, through which the lab namespace is
    // reached, goes away with it.
    const auto labPids = labProcesses();
    if (service_) {
        Command::stop(*service_, std::chrono::seconds(60));
        service_.reset();
    }
    if (tunnelService_) {
        Command::stop(*tunnelService_, std::chrono::seconds(30));
        tunnelService_.reset();
        // The check has its place after the tunnel service has ended and before the client
        // namespace is released below; earlier, an ipsec0 in use would count as left behind.
        if (client_ && Command::run({"ip", "-n", clientNamespace(), "link", "show", "ipsec0"}).exitCode == 0) {
            left.push_back("link ipsec0 after the tunnel service stopped");
        }
    }
    if (helper_) {
        Command::stop(*helper_, std::chrono::seconds(20));
        helper_.reset();
    }
    if (!lab.empty()) {
        if (fs::exists("/run/netns/" + lab)) left.push_back("namespace " + lab);
        for (pid_t pid : labPids) {
            if (alive(pid)) left.push_back("process " + std::to_string(pid));
        }
        const auto run = fs::path("/tmp") / ("velmora-local-" + std::to_string(everStarted_.back()));
        if (fs::exists(run)) left.push_back("folder " + run.string());
    }
    if (client_) {
        // The lab's end of the veth pair lived in the client namespace.
        const auto link = everStarted_.empty() ? std::string() : "vml" + std::to_string(everStarted_.back()) + "h";
        if (!link.empty() && Command::run({"ip", "-n", clientNamespace(), "link", "show", link}).exitCode == 0) {
            left.push_back("link " + link);
        }
        for (pid_t pid : processesIn(clientNamespace())) left.push_back("process " + std::to_string(pid) + " in the client namespace");
        client_.reset();
    }
    // Whatever a failed run left goes now, so the next test starts clean.
    testsupport::LabNetwork::removeLeftovers(testsupport::LocalLab::networkOptions());
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
    folder_.clear();
    // With the handles, the folder path and these pids cleared, a second call, as from the
    // destructor after a test's own stop(), has no process to stop and returns an empty list.
    everStarted_.clear();
    member_.reset();
    return left;
}

} // namespace velmora::road
