#include "OpenVPNHelperSDK/VPNConfigFile.h"

#include "OpenVPNHelperSDK/AddressValidator.h"
#include "Utf8.h"

#include <platform/system/Bundle.h>
#include <platform/storage/Folders.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace openvpnhelper {

namespace {
const char* describe(VPNConfigFileError code) {
    switch (code) {
    case VPNConfigFileError::failedToCreateVPNConfigFile: return "Failed to create the VPN configuration file.";
    case VPNConfigFileError::failedToRetrieveSupportDirectoryUrl: return "Failed to find the application support folder.";
    case VPNConfigFileError::invalidServerAddress: return "The gateway address is not an IP address or host name.";
    case VPNConfigFileError::invalidDnsServer: return "A DNS server is not an IP address.";
    case VPNConfigFileError::failedToReadTemplateResources: return "The OpenVPN certificate authority or key is missing.";
    }
    return "VPN configuration file error.";
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw VPNConfigFileException(VPNConfigFileError::failedToReadTemplateResources);
    std::ostringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) throw VPNConfigFileException(VPNConfigFileError::failedToReadTemplateResources);
    return text;
}

} // namespace

VPNConfigFileException::VPNConfigFileException(VPNConfigFileError code)
    : HelperException("VPNConfigFile.Exception", static_cast<int>(code), describe(code)), code_(code) {}

fs::path TemplateResources::defaultFolder() { return platform::Bundle::main().resourcePath() / "openvpn"; }

TemplateResources TemplateResources::load(const fs::path& folder) {
    return {readWhole(folder / "ca.crt"), readWhole(folder / "tls-auth.key")};
}

std::string VPNConfigFile::templateText(const TemplateResources& resources) {
    return "client\n"
           "dev tun\n"
           "proto %proto%\n"
           "remote %server_address% %port%\n"
           "%additional_params%\n"
           "%include_routes%\n"
           "resolv-retry infinite\n"
           "remote-random\n"
           "nobind\n"
           "tun-mtu 1500\n"
           "tun-mtu-extra 32\n"
           "mssfix 1450\n"
           "persist-key\n"
           "persist-tun\n"
           "ping 60\n"
           "ping-restart 120\n"
           "ping-timer-rem\n"
           "reneg-sec 0\n"
           "comp-lzo\n"
           "remote-cert-tls server\n"
           "auth-user-pass\n"
           "verb 3\n"
           "pull\n"
           "fast-io\n"
           "connect-timeout 10\n"
           "cipher AES-256-CBC\n"
           "auth SHA512\n"
           "<ca>\n" +
           resources.certificateAuthority +
           "\n</ca>\n"
           "key-direction 1\n"
           "<tls-auth>\n" +
           resources.tlsAuthKey + "\n</tls-auth>";
}

VPNConfigFile::VPNConfigFile(const OpenVPNConnectionConfig& config, const TemplateResources& resources) {
    // The address and the DNS servers end up in a file that root hands to OpenVPN:
    // nothing but an address may pass (a line feed would add directives of its own).
    if (!AddressValidator::isGatewayAddress(config.serverIp)) {
        throw VPNConfigFileException(VPNConfigFileError::invalidServerAddress);
    }
    if (config.dnsServers) {
        for (const auto& dns : *config.dnsServers) {
            if (!AddressValidator::isIpAddress(dns)) throw VPNConfigFileException(VPNConfigFileError::invalidDnsServer);
        }
    }
    bool udp = config.connectionProtocol == OpenVPNConnectionProtocol::udp;
    std::string text = templateText(resources);
    replaceAll(text, "%proto%", udp ? "udp" : "tcp");
    replaceAll(text, "%server_address%", config.serverIp);
    replaceAll(text, "%port%", udp ? "1194" : "8443");
    if (udp) {
        replaceAll(text, "%additional_params%", "explicit-exit-notify");
    } else {
        replaceAll(text, "\n%additional_params%", "");
    }
    if (config.tunnelCidrs && !config.tunnelCidrs->empty()) {
        std::vector<std::string> entries = *config.tunnelCidrs;
        for (auto& r : config.dnsServerRoutes()) entries.push_back(r);
        std::string lines;
        bool first = true;
        for (const auto& entry : entries) {
            if (auto line = routeDirective(entry)) {
                if (!first) lines += "\n";
                lines += *line;
                first = false;
            }
        }
        replaceAll(text, "%include_routes%", "route-nopull\n" + lines);
    } else {
        replaceAll(text, "\n%include_routes%", "");
    }
    if (!isValidUtf8(text)) throw VPNConfigFileException(VPNConfigFileError::failedToCreateVPNConfigFile);
    fileContents_ = std::move(text);
}

std::optional<std::string> VPNConfigFile::routeDirective(const std::string& entry) {
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : entry + "/") {
        if (c == '/') {
            if (!piece.empty()) pieces.push_back(piece);
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    if (pieces.size() != 2) return std::nullopt;
    std::string prefixText = pieces[1];
    if (!prefixText.empty() && prefixText[0] == '+') prefixText.erase(0, 1);
    unsigned prefix = 0;
    auto [end, ec] = std::from_chars(prefixText.data(), prefixText.data() + prefixText.size(), prefix);
    if (prefixText.empty() || ec != std::errc() || end != prefixText.data() + prefixText.size() || prefix > 32) {
        return std::nullopt;
    }
    // Only an IPv4 network may reach the file ("route" takes nothing else, and a
    // line feed in it would add directives of its own).
    unsigned char address[4];
    if (::inet_pton(AF_INET, pieces[0].c_str(), address) != 1) return std::nullopt;
    std::uint32_t mask = prefix == 0 ? 0 : (prefix == 32 ? 0xffffffffu : ~((1u << (32 - prefix)) - 1));
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%u.%u.%u.%u", (mask >> 24) & 0xff, (mask >> 16) & 0xff, (mask >> 8) & 0xff,
                  mask & 0xff);
    return "route " + pieces[0] + " " + buffer;
}

fs::path VPNConfigFile::write() const {
    auto identifier = platform::Bundle::main().identifier();
    if (!identifier) throw VPNConfigFileException(VPNConfigFileError::failedToRetrieveSupportDirectoryUrl);
    fs::path folder = platform::Folders::applicationSupport() / *identifier / "VPNConfigs";
    if (!fs::exists(folder)) fs::create_directories(folder);
    fs::path file = folder / "config.ovpn";
    // A new file each time, not the old one cut short: it holds the TLS-authentication key,
    // so it is the user's alone from its first byte; and a file system that flushes a
    // truncated file on close (ext4) makes nobody wait for the disk on the way to a connect.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
        throw std::system_error(errno, std::generic_category(), "Cannot replace " + file.string());
    }
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "Cannot write " + file.string());
    const std::string& text = fileContents_.value_or(std::string());
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int error = n < 0 ? errno : EIO;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), "Cannot write " + file.string());
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "Cannot write " + file.string());
    return fs::absolute(file);
}

} // namespace openvpnhelper
