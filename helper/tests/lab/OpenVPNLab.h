#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {
class OpenVPNServer;
}

namespace labsupport {

// A throwaway OpenVPN world for tests and benchmarks, as root: two network namespaces
// joined by a veth pair (names unique to this process), OpenVPN servers with
// username/password checks in one (testsupport::OpenVPNServer, keys made now), and the
// real helper daemon in the other. Everything it starts it stops, and everything it makes it removes.
class OpenVPNLab {
public:
    static constexpr const char* serverAddress = "10.213.0.1";
    static constexpr const char* username = "alice";
    static constexpr const char* password = "correct \"horse\" \\battery";
    static constexpr gid_t socketGroup = 47101;
    static constexpr gid_t allowedGroup = 47102;

    OpenVPNLab();
    ~OpenVPNLab();
    OpenVPNLab(const OpenVPNLab&) = delete;
    OpenVPNLab& operator=(const OpenVPNLab&) = delete;

    // "udp" (port 1194) or "tcp" (port 8443), as the client template expects.
    void startServer(const std::string& proto);
    void stopServer(const std::string& proto);
    // The capabilities the service unit keeps, as CAP_* names.
    static std::vector<std::string> serviceCapabilities();
    // Starts the helper in the client namespace under the service unit's bound: only
    // these capabilities (default: the unit's), no new privileges.
    void startHelper(std::optional<std::vector<std::string>> capabilities = std::nullopt);
    // Ends the helper with SIGTERM (it stops its OpenVPN first), or with SIGKILL.
    void stopHelper(bool kill = false);
    std::optional<pid_t> helperPid() const { return helper_; }

    const std::filesystem::path& work() const { return work_; }
    std::filesystem::path socketPath() const { return work_ / "sock" / "helper.sock"; }
    std::filesystem::path runtimeFolder() const { return work_ / "private"; }
    std::filesystem::path templateResources() const { return work_ / "res"; }
    std::filesystem::path helperConfig() const { return work_ / "helper.json"; }
    std::filesystem::path dnsToolLog() const { return work_ / "dns-tool.log"; }
    std::string helperLog() const;
    const std::string& clientNamespace() const { return clientNs_; }
    const std::string& serverNamespace() const { return serverNs_; }
    // The helper daemon's command line (without the namespace prefix).
    std::vector<std::string> helperCommand() const;
    // A bare openvpn client configuration for the same server, with the credentials in a file.
    std::filesystem::path writePlainClientConfig(const std::string& proto, const std::string& templateText) const;

    // Runs a program and waits (bounded); returns its exit status (-1 on failure to run).
    static int run(const std::vector<std::string>& argv, const std::filesystem::path& output = "/dev/null",
                   std::chrono::seconds limit = std::chrono::seconds(30));
    // Starts a program without waiting; its output goes to the file.
    static pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& output);
    // SIGTERM, at most the limit, then SIGKILL; always reaps.
    static void stop(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(10));
    static bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit);
    static std::string readFile(const std::filesystem::path& file);

private:
    void makeNamespaces();
    void cleanup();

    std::filesystem::path work_;
    std::string serverNs_;
    std::string clientNs_;
    std::unique_ptr<testsupport::OpenVPNServer> server_;
    std::optional<pid_t> helper_;
    bool namespacesMade_ = false;
};

} // namespace labsupport
