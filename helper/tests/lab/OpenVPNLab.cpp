#include "OpenVPNLab.h"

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
std::atomic<int> labCounter{0};

void writeFile(const fs::path& file, const std::string& text, mode_t mode) {
    {
        std::ofstream out(file, std::ios::trunc);
        out << text;
    }
    ::chmod(file.c_str(), mode);
}
} // namespace

pid_t OpenVPNLab::spawn(const std::vector<std::string>& argv, const fs::path& output) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -1;
}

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

void OpenVPNLab::stop(pid_t pid, std::chrono::seconds limit) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

bool OpenVPNLab::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

std::string OpenVPNLab::readFile(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

namespace {
// Namespaces of an earlier run that died before it could clean up (its pid is gone).
void removeOrphanedNamespaces() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/var/run/netns", ec)) {
        std::string name = entry.path().filename();
        for (const char* prefix : {"velmora-ovs-", "velmora-ovc-"}) {
            if (name.rfind(prefix, 0) != 0) continue;
            std::string rest = name.substr(std::string(prefix).size());
            pid_t owner = static_cast<pid_t>(std::atol(rest.substr(0, rest.find('x')).c_str()));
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
    try {
        fs::create_directories(work_ / "sock");
        ::chmod((work_ / "sock").c_str(), 0755);
        fs::create_directories(templateResources());
        makePki();
        makeNamespaces();
        writeFile(work_ / "dns-tool.sh", "#!/bin/sh\necho \"$*\" >> " + dnsToolLog().string() + "\n", 0755);
        writeFile(work_ / "verify.sh",
                  "#!/bin/sh\nu=$(sed -n 1p \"$1\"); p=$(sed -n 2p \"$1\")\n"
                  "[ \"$u\" = 'alice' ] && [ \"$p\" = 'correct \"horse\" \\battery' ]\n",
                  0755);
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

void OpenVPNLab::makePki() {
    fs::path pki = work_ / "pki";
    fs::create_directories(pki);
    auto p = [&](const char* name) { return (pki / name).string(); };
    writeFile(pki / "ext.cnf",
              "[srv]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyAgreement\n"
              "extendedKeyUsage=serverAuth\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n",
              0600);
    fs::path log = work_ / "pki.log";
    auto must = [&](const std::vector<std::string>& argv) {
        if (run(argv, log) != 0) throw std::runtime_error("PKI step failed: " + argv[0] + " " + argv[1]);
    };
    must({"openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", p("ca.key")});
    must({"openssl", "req", "-x509", "-new", "-key", p("ca.key"), "-sha256", "-days", "2", "-subj", "/CN=velmora-test-ca",
          "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign", "-out",
          p("ca.crt")});
    must({"openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", p("server.key")});
    must({"openssl", "req", "-new", "-key", p("server.key"), "-subj", "/CN=velmora-test-server", "-out", p("server.csr")});
    must({"openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.crt"), "-CAkey", p("ca.key"), "-CAcreateserial",
          "-days", "2", "-sha256", "-extfile", p("ext.cnf"), "-extensions", "srv", "-out", p("server.crt")});
    must({"openvpn", "--genkey", "secret", p("ta.key")});
    fs::copy_file(pki / "ca.crt", templateResources() / "ca.crt");
    fs::copy_file(pki / "ta.key", templateResources() / "tls-auth.key");
}

void OpenVPNLab::makeNamespaces() {
    std::string tag = serverNs_.substr(std::string("velmora-ovs-").size());
    std::string vs = "vs" + tag, vc = "vc" + tag;
    auto must = [&](const std::vector<std::string>& argv) {
        if (run(argv, work_ / "ip.log") != 0) throw std::runtime_error("ip step failed");
    };
    must({"ip", "netns", "add", serverNs_});
    namespacesMade_ = true;
    must({"ip", "netns", "add", clientNs_});
    must({"ip", "link", "add", vs, "netns", serverNs_, "type", "veth", "peer", "name", vc, "netns", clientNs_});
    must({"ip", "-n", serverNs_, "addr", "add", std::string(serverAddress) + "/24", "dev", vs});
    must({"ip", "-n", clientNs_, "addr", "add", "10.213.0.2/24", "dev", vc});
    for (const auto& ns : {serverNs_, clientNs_}) must({"ip", "-n", ns, "link", "set", "lo", "up"});
    must({"ip", "-n", serverNs_, "link", "set", vs, "up"});
    must({"ip", "-n", clientNs_, "link", "set", vc, "up"});
}

void OpenVPNLab::startServer(const std::string& proto) {
    bool udp = proto == "udp";
    fs::path pki = work_ / "pki";
    std::string conf = "dev tun\ntopology subnet\nproto " + std::string(udp ? "udp" : "tcp-server") + "\nlocal " +
                       serverAddress + "\nport " + (udp ? "1194" : "8443") + "\nserver " +
                       (udp ? "10.214.0.0" : "10.215.0.0") + " 255.255.255.0\n" + "ca " + (pki / "ca.crt").string() +
                       "\ncert " + (pki / "server.crt").string() + "\nkey " + (pki / "server.key").string() +
                       "\ndh none\ntls-auth " + (pki / "ta.key").string() +
                       " 0\nauth SHA512\nverify-client-cert none\nusername-as-common-name\n"
                       "script-security 2\nauth-user-pass-verify " +
                       (work_ / "verify.sh").string() +
                       " via-file\npush \"dhcp-option DNS 10.214.0.53\"\nkeepalive 10 60\nverb 3\n" +
                       (udp ? "explicit-exit-notify 1\n" : "");
    fs::path confFile = work_ / ("server-" + proto + ".conf");
    fs::path log = work_ / ("server-" + proto + ".log");
    writeFile(confFile, conf, 0600);
    writeFile(log, "", 0600);
    pid_t pid = spawn({"ip", "netns", "exec", serverNs_, "openvpn", "--config", confFile.string()}, log);
    if (pid < 0) throw std::runtime_error("cannot start the server");
    servers_[proto] = pid;
    if (!waitFor([&] { return readFile(log).find("Initialization Sequence Completed") != std::string::npos; },
                 std::chrono::seconds(15))) {
        throw std::runtime_error("the " + proto + " server did not start:\n" + readFile(log));
    }
}

void OpenVPNLab::stopServer(const std::string& proto) {
    auto it = servers_.find(proto);
    if (it == servers_.end()) return;
    stop(it->second);
    servers_.erase(it);
}

std::vector<std::string> OpenVPNLab::helperCommand() const {
    return {VELMORA_HELPER_BUILD_PROGRAM, "--socket", socketPath().string(), "--runtime", runtimeFolder().string(),
            "--config", helperConfig().string(), "--log-stderr"};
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
    helper_ = pid;
    if (!waitFor([&] { return fs::exists(socketPath()); }, std::chrono::seconds(15))) {
        throw std::runtime_error("the helper did not start:\n" + helperLog());
    }
}

void OpenVPNLab::stopHelper(bool kill) {
    if (!helper_) return;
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
    auto pos = text.find("auth-user-pass\n");
    text.replace(pos, std::string("auth-user-pass\n").size(), "auth-user-pass " + creds.string() + "\n");
    fs::path file = work_ / ("plain-" + proto + ".ovpn");
    writeFile(file, text, 0600);
    return file;
}

void OpenVPNLab::cleanup() {
    stopHelper();
    for (auto& [proto, pid] : servers_) stop(pid);
    servers_.clear();
    // Whatever the helper left behind in its record (it should have left nothing).
    std::ifstream record(runtimeFolder() / "openvpn.pid");
    pid_t leftover = 0;
    if (record >> leftover && leftover > 1) {
        std::error_code ec;
        auto exe = fs::read_symlink("/proc/" + std::to_string(leftover) + "/exe", ec);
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
