#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>

namespace testsupport {

// OpenVPN gateways with username/password checks, as root: a throwaway CA, a server
// certificate and a tls-auth key made now in a private folder, and one `openvpn` per
// transport ("udp" on port 1194, pool 10.214.0.0/24 unless told; "tcp" on port 8443, pool
// 10.215.0.0/24 unless told), run inside a network namespace. Every server it starts it stops.
class OpenVPNServer {
public:
    struct Options {
        std::filesystem::path folder;      // made if missing; holds keys, configurations and logs
        std::string networkNamespace;      // where the servers run
        std::string listenAddress;         // the namespace's address they listen on
        std::string username;
        std::string password;              // any text without a line break
        // The address pools (a /24 each) clients get their addresses from.
        std::string udpPool = "10.214.0.0";
        std::string tcpPool = "10.215.0.0";
    };
    static constexpr int udpPort = 1194;
    static constexpr int tcpPort = 8443;
    // The DNS server the gateways push to clients.
    static constexpr const char* pushedDNS = "10.214.0.53";

    explicit OpenVPNServer(Options options);
    ~OpenVPNServer();
    OpenVPNServer(const OpenVPNServer&) = delete;
    OpenVPNServer& operator=(const OpenVPNServer&) = delete;

    // "udp" or "tcp"; returns once the server is ready, throws when it does not start.
    void start(const std::string& proto);
    void stop(const std::string& proto);

    std::filesystem::path caCertificate() const { return options_.folder / "pki" / "ca.crt"; }
    std::filesystem::path tlsAuthKey() const { return options_.folder / "pki" / "ta.key"; }
    std::filesystem::path log(const std::string& proto) const { return options_.folder / ("server-" + proto + ".log"); }

private:
    void makePki();

    Options options_;
    std::map<std::string, pid_t> servers_;
};

} // namespace testsupport
