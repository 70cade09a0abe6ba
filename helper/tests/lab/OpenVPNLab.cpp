/*
 * Builds a private network for end-to-end tests: two network namespaces joined by a veth pair, an
 * OpenVPN server for one side and the helper run in the other. The constructor prepares
 * namespaces, folders, keys and the helper's configuration, but the server and the helper run only
 * after startServer and startHelper. Both the destructor and a failed constructor go through
 * cleanup, which therefore copes with a lab that is only partly built. Creating namespaces takes
 * root rights.
 */
#include "OpenVPNLab.h"

#include "testsupport/Command.h"
#include "testsupport/OpenVPNServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace labsupport {

namespace {
// Tells apart several labs in one process; the pid in the tag tells apart processes.
std::atomic<int> labCounter{0};

void writeFile(const fs::path& file, const std::string& text, mode_t mode) {
    {
        // The inner block closes the stream, so the text is written out before the mode changes
        // and before anybody reads the file.
        std::ofstream out(file, std::ios::trunc);
        out << text;
    }
    ::chmod(file.c_str(), mode);
}
} // namespace

pid_t OpenVPNLab::spawn(const std::vector<std::string>& argv, const fs::path& output) {
    return testsupport::Command::spawn(argv, output);
}

// Returns the exit status, or -1 when the program could not be started, was ended by a signal or
// ran past the limit. An overdue program is stopped before returning, so none is left running.
int OpenVPNLab::run(const std::vector<std::string>& argv, const fs::path& output, std::chrono::seconds limit) {
    pid_t pid = spawn(argv, output);
    if (pid < 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            stop(pid, std::chrono::seconds(2));
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void OpenVPNLab::stop(pid_t pid, std::chrono::seconds limit) { testsupport::Command::stop(pid, limit); }

bool OpenVPNLab::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    return testsupport::Command::waitFor(condition, limit);
}

std::string OpenVPNLab::readFile(const fs::path& file) { return testsupport::Command::readFile(file); }

namespace {
// Namespaces of an earlier run that died before it could clean up (its pid is gone).
void removeOrphanedNamespaces() {
    // With an error code a missing folder gives an empty loop instead of an exception, as on a
    // machine that never had a named namespace.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/var/run/netns", ec)) {
        std::string name = entry.path().filename();
        for (const char* prefix : {"velmora-ovs-", "velmora-ovc-"}) {
            if (name.rfind(prefix, 0) != 0) continue;
            std::string rest = name.substr(std::string(prefix).size());
            // The name ends in the pid, an x and a counter: from "velmora-ovs-1234x2" the rest is
            // "1234x2" and the owner 1234. A rest that is no number gives 0, which the next line
            // rejects.
            pid_t owner = static_cast<pid_t>(std::atol(rest.substr(0, rest.find('x')).c_str()));
            // Only ESRCH shows that the owner is gone. Any other error means it still exists, and
            // its namespaces may be in use by a test running beside this one.
            if (owner > 0 && owner != ::getpid() && ::kill(owner, 0) != 0 && errno == ESRCH) {
                OpenVPNLab::run({"ip", "netns", "del", name}, "/dev/null", std::chrono::seconds(10));
            }
        }
    }
}
} // namespace

OpenVPNLab::OpenVPNLab() {
    removeOrphanedNamespaces();
    int k = ++labCounter;
    std::string tag = std::to_string(::getpid()) + "x" + std::to_string(k);
    serverNs_ = "velmora-ovs-" + tag;
    clientNs_ = "velmora-ovc-" + tag;
    std::string pattern = "/tmp/velmora-ovpn-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    work_ = pattern;
    ::chmod(work_.c_str(), 0711);  // others may pass through to the socket folder, nothing more
    // A constructor that throws never gets its destructor run, so everything made so far has to be
    // removed here before the error goes on.
    try {
        fs::create_directories(work_ / "sock");
        ::chmod((work_ / "sock").c_str(), 0755);
        fs::create_directories(templateResources());
        makeNamespaces();
        server_ = std::make_unique<testsupport::OpenVPNServer>(
            testsupport::OpenVPNServer::Options{work_ / "server", serverNs_, serverAddress, username, password});
        fs::copy_file(server_->caCertificate(), templateResources() / "ca.crt");
        fs::copy_file(server_->tlsAuthKey(), templateResources() / "tls-auth.key");
        // Stands in for the DNS tool: it changes nothing and appends its arguments as one line to
        // a log that tests can read.
        writeFile(work_ / "dns-tool.sh", "#!/bin/sh\necho \"$*\" >> " + dnsToolLog().string() + "\n", 0755);
        writeFile(helperConfig(),
                  "{\"allowedUsers\": [], \"allowedGroups\": [" + std::to_string(allowedGroup) +
                      "], \"socketGroup\": " + std::to_string(socketGroup) +
                      ", \"openvpnProgram\": \"/usr/sbin/openvpn\", \"dnsToolProgram\": \"" + (work_ / "dns-tool.sh").string() +
                      "\"}\n",
                  0600);
    } catch (...) {
        cleanup();
        throw;
    }
}

OpenVPNLab::~OpenVPNLab() { cleanup(); }

void OpenVPNLab::makeNamespaces() {
    std::string tag = serverNs_.substr(std::string("velmora-ovs-").size());
    // Linux allows 15 characters for an interface name, hence the two-letter prefixes: pid 4194304
    // and counter 1 give "vs4194304x1", which is 11.
    std::string vs = "vs" + tag, vc = "vc" + tag;
    auto must = [&](const std::vector<std::string>& argv) {
        if (run(argv, work_ / "ip.log") != 0) throw std::runtime_error("ip step failed");
    };
    must({"ip", "netns", "add", serverNs_});
    // Set after the first namespace, not after both, so that a failure in the second step still
    // has the first one deleted.
    namespacesMade_ = true;
    must({"ip", "netns", "add", clientNs_});
    // Each end is created directly inside its namespace, so neither appears among the host's own
    // interfaces.
    must({"ip", "link", "add", vs, "netns", serverNs_, "type", "veth", "peer", "name", vc, "netns", clientNs_});
    must({"ip", "-n", serverNs_, "addr", "add", std::string(serverAddress) + "/24", "dev", vs});
    must({"ip", "-n", clientNs_, "addr", "add", "10.213.0.2/24", "dev", vc});
    for (const auto& ns : {serverNs_, clientNs_}) must({"ip", "-n", ns, "link", "set", "lo", "up"});
    must({"ip", "-n", serverNs_, "link", "set", vs, "up"});
    must({"ip", "-n", clientNs_, "link", "set", vc, "up"});
}

void OpenVPNLab::startServer(const std::string& proto) { server_->start(proto); }

void OpenVPNLab::stopServer(const std::string& proto) {
    if (server_) server_->stop(proto);
}

std::vector<std::string> OpenVPNLab::helperCommand() const {
    return {VELMORA_HELPER_BUILD_PROGRAM, "--socket", socketPath().string(), "--runtime", runtimeFolder().string(),
            "--config", helperConfig().string(),
            // The member-side probe stands for the application program and takes this
            // group as its effective one (the tests' own process, as root, passes without it).
            "--program-group", std::to_string(VELMORA_LAB_PROGRAM_GROUP), "--log-stderr"};
}

std::vector<std::string> OpenVPNLab::serviceCapabilities() {
    std::vector<std::string> names;
    std::istringstream list(VELMORA_HELPER_CAPABILITIES);
    for (std::string name; list >> name;) names.push_back(name);
    return names;
}

void OpenVPNLab::startHelper(std::optional<std::vector<std::string>> capabilities) {
    // What systemd does with CapabilityBoundingSet= and NoNewPrivileges=yes for a root
    // service, done by setpriv after entering the namespace (which itself needs more).
    std::string bound = "-all";
    // The bounding set starts from nothing and each name adds one entry: CAP_NET_ADMIN becomes
    // ",+net_admin", the spelling setpriv takes. A name without the prefix is used whole.
    for (const auto& name : capabilities.value_or(serviceCapabilities())) {
        std::string lower;
        for (char c : name.substr(name.rfind("CAP_", 0) == 0 ? 4 : 0)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        bound += ",+" + lower;
    }
    std::vector<std::string> argv = {"ip", "netns", "exec", clientNs_, "setpriv", "--no-new-privs", "--inh-caps=-all",
                                     "--bounding-set=" + bound};
    for (auto& a : helperCommand()) argv.push_back(a);
    pid_t pid = spawn(argv, work_ / "helper.log");
    if (pid < 0) throw std::runtime_error("cannot start the helper");
    // Stored before the wait, so that a helper which never opens its socket is still stopped by
    // cleanup.
    helper_ = pid;
    // The socket file is the sign that the helper is ready. That holds only if no old one lies
    // there, which is why stopHelper removes it.
    if (!waitFor([&] { return fs::exists(socketPath()); }, std::chrono::seconds(15))) {
        throw std::runtime_error("the helper did not start:\n" + helperLog());
    }
}

void OpenVPNLab::stopHelper(bool kill) {
    if (!helper_) return;
    // SIGKILL leaves the helper no chance to tidy up, which is how a crash is played. It still has
    // to be waited for, or it would stay as a zombie.
    if (kill) {
        ::kill(*helper_, SIGKILL);
        int status = 0;
        ::waitpid(*helper_, &status, 0);
    } else {
        stop(*helper_, std::chrono::seconds(20));
    }
    helper_.reset();
    std::error_code ec;
    fs::remove(socketPath(), ec);
}

std::string OpenVPNLab::helperLog() const { return readFile(work_ / "helper.log"); }

fs::path OpenVPNLab::writePlainClientConfig(const std::string& proto, const std::string& templateText) const {
    fs::path creds = work_ / "creds.txt";
    writeFile(creds, std::string(username) + "\n" + password + "\n", 0600);
    std::string text = templateText;
    // The template must contain this line on its own; without it the replace below throws. The
    // file name added to it lets a plain client log in without asking anybody.
    auto pos = text.find("auth-user-pass\n");
    text.replace(pos, std::string("auth-user-pass\n").size(), "auth-user-pass " + creds.string() + "\n");
    fs::path file = work_ / ("plain-" + proto + ".ovpn");
    writeFile(file, text, 0600);
    return file;
}

// The order matters: the helper and the server stop before their namespaces are deleted, and the
// record is read before the folder that holds it goes.
void OpenVPNLab::cleanup() {
    stopHelper();
    server_.reset();
    // Whatever the helper left behind in its record (it should have left nothing).
    std::ifstream record(runtimeFolder() / "openvpn.pid");
    pid_t leftover = 0;
    // Pids 0 and 1 are ruled out because a signal to 0 goes to the test's own process group and 1
    // is the init process.
    if (record >> leftover && leftover > 1) {
        std::error_code ec;
        auto exe = fs::read_symlink("/proc/" + std::to_string(leftover) + "/exe", ec);
        // The pid may belong to another program by now, so the process is ended only if it still
        // runs openvpn.
        if (!ec && exe.filename() == "openvpn") ::kill(leftover, SIGKILL);
    }
    if (namespacesMade_) {
        run({"ip", "netns", "del", clientNs_}, "/dev/null", std::chrono::seconds(10));
        run({"ip", "netns", "del", serverNs_}, "/dev/null", std::chrono::seconds(10));
        namespacesMade_ = false;
    }
    std::error_code ec;
    if (!work_.empty()) fs::remove_all(work_, ec);
}

} // namespace labsupport
