#include "OpenVPNHelperSDK/ConfigValidator.h"

#include "OpenVPNHelperSDK/AddressValidator.h"
#include "Utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace openvpnhelper {

namespace {
const char* describe(ConfigError code) {
    switch (code) {
    case ConfigError::fileNotFound: return "Config file doesn't exist.";
    case ConfigError::ownerIsNotRoot: return "Config file owner is not root.";
    case ConfigError::cantRead: return "Config file can't be read.";
    }
    return "Config file error.";
}


std::string readConfigFile(const std::string& path) {
    // Opened once, without following a last symbolic link, and never blocking on a FIFO.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        throw ConfigErrorException(errno == ENOENT || errno == ENOTDIR ? ConfigError::fileNotFound : ConfigError::cantRead);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > ConfigValidator::maxFileSize) {
        ::close(fd);
        throw ConfigErrorException(ConfigError::cantRead);
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            throw ConfigErrorException(ConfigError::cantRead);
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > ConfigValidator::maxFileSize) {
            ::close(fd);
            throw ConfigErrorException(ConfigError::cantRead);
        }
    }
    ::close(fd);
    return text;
}

bool startsWithTag(const std::string& line, bool closing, std::string* name) {
    std::size_t i = closing ? 2 : 1;
    if (line.size() < i + 2 || line[0] != '<' || (closing && line[1] != '/')) return false;
    std::size_t j = i;
    while (j < line.size() && (std::isalnum(static_cast<unsigned char>(line[j])) || line[j] == '_' || line[j] == '-')) ++j;
    if (j == i || j >= line.size() || line[j] != '>') return false;
    if (name) *name = line.substr(i, j - i);
    return true;
}
} // namespace

ConfigErrorException::ConfigErrorException(ConfigError code)
    : HelperException("ConfigValidator.ConfigError", static_cast<int>(code), describe(code)), code_(code) {}

ConfigValidator::ConfigValidator(std::string configPath, std::string text)
    : configPath_(std::move(configPath)), configReader_(std::move(text)) {
    if (!isValidUtf8(configReader_.fileContent())) throw ConfigErrorException(ConfigError::cantRead);
    for (char c : configReader_.fileContent()) {
        auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7f) hasControlCharacters_ = true;
    }
}

ConfigValidator::ConfigValidator(const std::filesystem::path& configPath)
    : ConfigValidator(configPath.string(), readConfigFile(configPath.string())) {}

ConfigValidator ConfigValidator::fromText(std::string text) { return ConfigValidator(std::string(), std::move(text)); }

const std::vector<std::string>& ConfigValidator::allowedParams() {
    // OpenVPN runs as root with these options, for a caller who is not. An option is on
    // this list only when no value of it can
    //  - change the process's root or working folder, user, group or security context
    //    (chroot, cd, user, group, setcon): the down script would then run as root from
    //    a folder the caller chose;
    //  - name a file or a device for root to read, write or create (dev-node, mktun, rmtun,
    //    capath, crl-verify, log, status, writepid, ...). Key material comes only as an
    //    inline block (allowedInlineBlocks), so ca, cert, key, dh, pkcs12, extra-certs,
    //    secret, tls-auth and tls-crypt are not options here;
    //  - run a command, load code, or make OpenVPN print something and exit instead of
    //    connecting (show-*, genkey).
    //  - give root's process something a member should not choose for it: its scheduling
    //    priority (nice) or locked memory (mlock);
    //  - make a client act as a server (tls-server and the server's IPv6 pool and pushes): the
    //    helper runs clients only.
    // "auth-user-pass" is allowed bare only (directiveAllowed): with a file it reads it.
    static const std::vector<std::string> params = {
        "client", "dev", "proto", "remote", "resolv-retry", "remote-random", "nobind", "tun-mtu", "tun-mtu-extra", "ping",
        "ping-restart", "ping-timer-rem", "reneg-sec", "remote-cert-tls", "auth-user-pass", "comp-lzo", "verb", "pull",
        "fast-io", "cipher", "key-direction", "local", "float", "mssfix", "server-poll-timeout", "explicit-exit-notify",
        "persist-tun", "persist-key", "auth", "scramble", "obfuscate", "connect-retry", "connect-timeout",
        "connect-retry-max", "port", "lport", "rport", "bind", "dev-type", "topology", "ifconfig", "inactive",
        "ifconfig-noexec", "ifconfig-nowarn", "route", "max-routes", "route-gateway", "route-metric", "route-delay",
        "route-noexec", "route-nopull", "allow-pull-fqdn", "client-nat", "redirect-gateway", "redirect-private", "fragment",
        "sndbuf", "rcvbuf", "keepalive", "persist-local-ip", "persist-remote-ip", "remap-usr1", "status-version",
        "auth-retry", "static-challenge", "prng", "replay-window", "mute-replay-warnings", "use-prediction-resistance",
        "tls-client", "tls-version-min", "tls-version-max", "verify-hash", "tls-cipher", "tls-timeout",
        "reneg-bytes", "reneg-pkts", "tran-window", "single-session", "tls-exit", "auth-nocache", "x509-username-field",
        "verify-x509-name", "x509-track", "remote-cert-ku", "remote-cert-eku", "tun-ipv6", "socket-flags", "ping-exit",
        "passtos"};
    return params;
}

const std::vector<std::string>& ConfigValidator::allowedInlineBlocks() {
    // Blocks that carry key material only; a block of options (such as "connection")
    // would hide directives from the check.
    static const std::vector<std::string> blocks = {"ca", "cert", "key", "tls-auth", "tls-crypt", "extra-certs",
                                                    "pkcs12", "dh", "secret", "crl-verify"};
    return blocks;
}

bool ConfigValidator::directiveAllowed(const std::string& line) const {
    std::size_t end = line.find_first_of(" \t");
    std::string first = line.substr(0, end);
    const auto& params = allowedParams();
    if (std::find(params.begin(), params.end(), first) == params.end()) return false;
    // The credentials come over the management interface; a file named here would be
    // read by root and its first lines sent to whichever server the file names.
    if (first == "auth-user-pass") return end == std::string::npos;
    if (first == "remote") {
        // remote HOST [PORT [PROTO]]: the host must be an address or host name.
        std::string rest = end == std::string::npos ? std::string() : ConfigReader::trim(line.substr(end));
        std::string host = rest.substr(0, rest.find_first_of(" \t"));
        if (!AddressValidator::isGatewayAddress(host)) return false;
    }
    return true;
}

bool ConfigValidator::validate() {
    if (hasControlCharacters_) return false;
    const auto& blocks = allowedInlineBlocks();
    auto line = configReader_.nextLine();
    while (line) {
        std::string name;
        if (startsWithTag(*line, false, &name)) {
            if (*line != "<" + name + ">" || std::find(blocks.begin(), blocks.end(), name) == blocks.end()) return false;
            const std::string closing = "</" + name + ">";
            bool closed = false;
            while (auto inner = configReader_.line()) {
                if (*inner == closing) {
                    // OpenVPN ends a block only at a line that begins with its closing tag:
                    // an indented one would end it here and not there.
                    const auto& raw = configReader_.lines()[configReader_.lineIndex() - 1];
                    if (raw.rfind(closing, 0) != 0) return false;
                    closed = true;
                    break;
                }
                // OpenVPN ends a block at any line that begins with the closing tag;
                // anything tag-like inside a block is refused so both read the same end.
                if (!inner->empty() && (*inner)[0] == '<') return false;
            }
            // A block the text never closes: OpenVPN refuses it, and what the check took for
            // key material could be read otherwise by another reader.
            if (!closed) return false;
            // The line after a block is checked as a directive, even when it opens a block.
            line = configReader_.nextLine();
            if (!line) return true;
        }
        if (!directiveAllowed(*line)) return false;
        line = configReader_.nextLine();
    }
    return true;
}

std::string ConfigValidator::validatedText() const {
    std::string out;
    for (const auto& l : configReader_.lines()) {
        out += ConfigReader::trim(l);
        out += '\n';
    }
    return out;
}

} // namespace openvpnhelper
