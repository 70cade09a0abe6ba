// The tool as openvpn's real up and down script: an openvpn server and client in two
// network namespaces of their own, the server pushing its DNS server, the client running
// the tool with the command lines the OpenVPN helper gives it. Needs root and openvpn.
#include <platform/network/DynamicStore.h>
#include "testsupport/MainQueueWait.h"
#include <platform/concurrency/RunLoop.h>
#include <testsupport/NetnsPair.h>
#include <testsupport/TempHome.h>
#include <testsupport/TestCertificates.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The MetaData key that marks the tunnel's dictionaries, and the path under which the tool keeps
// its record and backups.
const std::string I = "com.quillon.macos.crewvane.ovpnDnsManager";

// A file that cannot be opened reads as empty text, so this can be used in failure messages before
// openvpn has written its log.
std::string readAll(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// One openvpn process in a namespace, stopped with SIGTERM (which runs its down script)
// when the object goes, also after a failed assertion.
class OpenVPNProcess {
public:
    // The child becomes ip, which enters the namespace and then becomes openvpn in the same
    // process. pid_ is therefore openvpn's own, and the signals in stop() reach it directly.
    OpenVPNProcess(const std::string& ns, const fs::path& config, const fs::path& log) {
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<std::string> args{"ip", "netns", "exec", ns, "openvpn", "--config", config.string(),
                                          "--log", log.string()};
            // These pointers lead into the strings of args, which must stay unchanged until
            // execvp; the list must end with a null pointer.
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp("ip", argv.data());
            // Reached only if execvp fails. _exit leaves without running the exit handlers or
            // flushing the buffers the child copied from the test process.
            _exit(127);
        }
    }
    ~OpenVPNProcess() { stop(); }
    OpenVPNProcess(const OpenVPNProcess&) = delete;
    OpenVPNProcess& operator=(const OpenVPNProcess&) = delete;

    // Asks openvpn to end and waits (bounded) for it; true when it ended by itself.
    bool stop() {
        // Makes a second call harmless: the test stops the client itself, and the destructor then
        // calls this again.
        if (pid_ <= 0) return true;
        ::kill(pid_, SIGTERM);
        bool ended = false;
        // With WNOHANG waitpid returns 0 while openvpn still runs and its pid once it has ended,
        // so the main queue keeps running between the checks.
        testsupport::runMainQueueUntil(
            [&] {
                int status = 0;
                ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
                return ended;
            },
            std::chrono::seconds(15));
        // SIGKILL gives openvpn no chance to run its down script, so the result stays false and
        // the test can tell. The waitpid after it collects the process.
        if (!ended) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        // Once collected, the number may be given to another process, so it must not be signalled
        // again.
        pid_ = -1;
        return ended;
    }

private:
    pid_t pid_ = -1;
};

TEST(OpenVPNScriptTest, UpAndDownScriptsSetAndRestoreThePushedServer) {
    if (!testsupport::NetnsPair::isRoot() || !fs::exists("/usr/sbin/openvpn") || !fs::exists("/dev/net/tun")) {
        GTEST_SKIP() << "needs root, openvpn and /dev/net/tun";
    }
    // The home, the namespaces and the certificates are declared before the two processes. They
    // are destroyed after them, so openvpn has ended before its files and network go.
    testsupport::TempHome home;
    testsupport::NetnsPair net("odns", "198.18.77");
    testsupport::TestCertificates certs;

    auto store = platform::DynamicStore::create("tests");
    const json ipv4{{"PrimaryService", "S1"}};
    const json original{{"ServerAddresses", {"192.0.2.53"}}, {"DomainName", "home.arpa"}};
    // S1 is primary and has a State entry but no Setup entry, which decides what the restore
    // leaves at the end.
    store->setValue("State:/Network/Global/IPv4", ipv4);
    store->setValue("State:/Network/Global/DNS", original);
    store->setValue("State:/Network/Service/S1/DNS", original);

    const fs::path serverConfig = home.path() / "server.conf";
    const fs::path clientConfig = home.path() / "client.conf";
    const fs::path verify = home.path() / "verify.sh";
    const fs::path credentials = home.path() / "credentials.txt";
    // Accepts any name and password, so the client needs no certificate. The temporary stream is
    // closed at the end of the statement, so the script is complete before openvpn runs it.
    std::ofstream(verify) << "#!/bin/sh\nexit 0\n";
    fs::permissions(verify, fs::perms::owner_all);
    std::ofstream(credentials) << "member\nsecret\n";
    std::ofstream(serverConfig) << "dev tun\ntopology subnet\nproto udp\nlocal " << net.serverAddress()
                                << "\nport 1194\nserver 10.233.8.0 255.255.255.0\n"
                                << "ca " << certs.caCertificate().string() << "\ncert " << certs.serverCertificate().string()
                                << "\nkey " << certs.serverKey().string() << "\ndh none\n"
                                << "verify-client-cert none\nscript-security 2\n"
                                << "auth-user-pass-verify " << verify.string() << " via-file\n"
                                << "push \"dhcp-option DNS 10.233.8.53\"\npush \"dhcp-option DOMAIN lab.invalid\"\n"
                                << "verb 3\n";
    // The up and down commands as the OpenVPN helper writes them.
    std::ofstream(clientConfig) << "client\ndev tun\nproto udp\nremote " << net.serverAddress() << " 1194\nnobind\n"
                                << "ca " << certs.caCertificate().string() << "\nauth-user-pass " << credentials.string()
                                << "\nscript-security 2\n"
                                << "setenv VELMORA_HOME " << home.path().string() << "\n"
                                << "up \"'" << DNS_TOOL_PATH << "' set\"\n"
                                << "down \"'" << DNS_TOOL_PATH << "' restore\"\n"
                                << "connect-retry 1 2\nverb 3\n";

    OpenVPNProcess server(net.server(), serverConfig, home.path() / "server.log");
    OpenVPNProcess client(net.client(), clientConfig, home.path() / "client.log");

    const json tunnel{{"ServerAddresses", {"10.233.8.53"}}, {"MetaData", {{I, true}}}};
    // The tool runs in another process once the tunnel is up, so the test waits for its result in
    // the store. If it does not come within 60 seconds, both logs are printed.
    const bool up = testsupport::runMainQueueUntil(
        [&] { return store->copyValue("State:/Network/Global/DNS") == tunnel; }, std::chrono::seconds(60));
    ASSERT_TRUE(up) << "client log:\n" << readAll(home.path() / "client.log") << "\nserver log:\n"
                    << readAll(home.path() / "server.log");
    auto afterUp = store->copyAll();
    EXPECT_EQ(afterUp["State:/Network/Service/S1/DNS"], tunnel);
    EXPECT_EQ(afterUp["State:/Network/" + I + "/GlobalDNSBackup"], original);
    EXPECT_EQ(afterUp["State:/Network/" + I], (json{{"MetaData", {{"PrimaryServiceId", "S1"}}}}));

    // openvpn runs the down script before it exits, so the restore is done once stop() has
    // returned true.
    EXPECT_TRUE(client.stop());
    // With no Setup backup, the restore writes the global backup to both entries of S1; hence the
    // Setup entry that was not there before. The record and the backups are gone.
    EXPECT_EQ(store->copyAll(), (std::map<std::string, json>{{"State:/Network/Global/IPv4", ipv4},
                                                             {"State:/Network/Global/DNS", original},
                                                             {"State:/Network/Service/S1/DNS", original},
                                                             {"Setup:/Network/Service/S1/DNS", original}}))
        << readAll(home.path() / "client.log");
    const auto log = readAll(home.path() / "client.log");
    // The tool ends with status 0 whatever happens, so this warning would mean that openvpn could
    // not run the command at all.
    EXPECT_EQ(log.find("WARNING: Failed running command"), std::string::npos) << log;
}

} // namespace
