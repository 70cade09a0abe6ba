#include "OpenVPNHelperSDK/ConfigValidator.h"
#include "OpenVPNHelperSDK/OpenVPNConnectionConfig.h"
#include "OpenVPNHelperSDK/VPNConfigFile.h"

#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

using namespace openvpnhelper;

namespace {
TemplateResources testResources() {
    return {"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----",
            "-----BEGIN OpenVPN Static key V1-----\n00ff\n-----END OpenVPN Static key V1-----"};
}

bool valid(const std::string& text) { return ConfigValidator::fromText(text).validate(); }
} // namespace

TEST(ConfigValidatorTest, DirectiveLines) {
    struct Case { const char* text; bool ok; };
    const Case cases[] = {
        {"client\ndev tun\nproto udp\n", true},
        {"  client  \n\n# comment\n\t\nverb 3", true},
        {"remote 10.0.0.1 1194", true},
        {"remote gw-1.example.org 8443", true},
        {"route 10.0.0.0 255.0.0.0", true},
        {"route", true},
        {"routes 10.0.0.0", false},            // the first word must be a whole name
        {"Route 10.0.0.0 255.0.0.0", false},   // names are case-sensitive
        {";route 10.0.0.0", false},            // ";" lines are directives here
        {"--up /tmp/x", false},
        // Options that write files, run commands or load code are not allowed.
        {"up /tmp/evil.sh", false},
        {"down /tmp/evil.sh", false},
        {"script-security 3", false},
        {"route-up /tmp/evil.sh", false},
        {"tls-verify /tmp/evil.sh", false},
        {"log /etc/cron.d/evil", false},
        {"log-append /etc/cron.d/evil", false},
        {"status /etc/cron.d/evil", false},
        {"writepid /etc/cron.d/evil", false},
        {"learn-address /tmp/evil.sh", false},
        {"ipchange /tmp/evil.sh", false},
        {"auth-user-pass-verify /tmp/evil.sh via-file", false},
        {"client-connect /tmp/evil.sh", false},
        {"iproute /tmp/evil.sh", false},
        {"engine dynamic", false},
        {"plugin /tmp/evil.so", false},
        {"replay-persist /etc/cron.d/evil", false},
        {"management 0.0.0.0 7505", false},
        // The gateway address of "remote" is checked, and control characters refused.
        {"remote 10.0.0.1;up 1194", false},
        {"remote \"10.0.0.1\" 1194", false},
        {"client\x0bup /tmp/evil.sh", false},
        // Every line separator is one for the check too, so nothing hides after it.
        {"client\rup /tmp/evil.sh", false},
        {"client\xe2\x80\xa8up /tmp/evil.sh", false},
        {"client\xc2\x85up /tmp/evil.sh", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(valid(c.text), c.ok) << "[" << c.text << "]";
    }
    EXPECT_FALSE(valid(std::string("client\0up /tmp/evil.sh", 22)));
}

TEST(ConfigValidatorTest, NoAllowedOptionNamesAFileOrChangesWhoOpenVPNIs) {
    // The allowed options whose values OpenVPN never opens as a file or a device: numbers,
    // words, addresses, interface names, texts. An option added to the allowed list must
    // be judged here too.
    const std::set<std::string> valuesNeverOpened = {
        "client", "dev", "proto", "remote", "resolv-retry", "remote-random", "nobind", "tun-mtu", "tun-mtu-extra", "ping",
        "ping-restart", "ping-timer-rem", "reneg-sec", "remote-cert-tls", "comp-lzo", "verb", "pull", "fast-io", "cipher",
        "key-direction", "local", "float", "mssfix", "server-poll-timeout", "explicit-exit-notify", "persist-tun",
        "persist-key", "auth", "scramble", "obfuscate", "connect-retry", "connect-timeout", "connect-retry-max", "port",
        "lport", "rport", "bind", "dev-type", "topology", "ifconfig", "inactive", "ifconfig-noexec", "ifconfig-nowarn",
        "route", "max-routes", "route-gateway", "route-metric", "route-delay", "route-noexec", "route-nopull",
        "allow-pull-fqdn", "client-nat", "redirect-gateway", "redirect-private", "fragment", "sndbuf", "rcvbuf",
        "keepalive", "persist-local-ip", "persist-remote-ip", "nice", "remap-usr1", "status-version", "auth-retry",
        "static-challenge", "prng", "replay-window", "mute-replay-warnings", "use-prediction-resistance", "tls-server",
        "tls-client", "tls-version-min", "tls-version-max", "verify-hash", "tls-cipher", "tls-timeout", "reneg-bytes",
        "reneg-pkts", "tran-window", "single-session", "tls-exit", "auth-nocache", "x509-username-field",
        "verify-x509-name", "x509-track", "remote-cert-ku", "remote-cert-eku", "server-ipv6", "ifconfig-ipv6-pool",
        "ifconfig-ipv6-push", "iroute-ipv6", "tun-ipv6", "socket-flags", "ping-exit", "mlock", "passtos"};
    for (const auto& name : ConfigValidator::allowedParams()) {
        for (const char* path : {" /root/secret.key", " /root/secret.key 1", "\t/dev/sda"}) {
            if (valid(name + path)) {
                EXPECT_TRUE(valuesNeverOpened.count(name)) << name << " is allowed with a path";
            }
        }
        EXPECT_NE(name.rfind("show-", 0), 0u) << name;
    }

    struct Case { const char* line; const char* why; };
    const Case refused[] = {
        // Root, folder, user, group or security context of the process.
        {"chroot /home/alice/jail", "the down script would run inside the caller's folder"},
        {"chroot", "identity"},
        {"cd /home/alice", "identity"},
        {"user alice", "identity"},
        {"group alice", "identity"},
        {"setcon unconfined_t", "identity"},
        // Files and devices to read or create.
        {"dev-node /dev/sda", "device"},
        {"mktun", "creates a device"},
        {"rmtun", "removes a device"},
        {"capath /root", "folder"},
        {"crl-verify /root/crl.pem", "file"},
        {"crl-verify /root dir", "folder"},
        {"ca /root/ca.pem", "key material only inline"},
        {"cert /root/cert.pem", "key material only inline"},
        {"key /etc/ssl/private/server.key", "key material only inline"},
        {"dh /root/dh.pem", "key material only inline"},
        {"pkcs12 /root/id.p12", "key material only inline"},
        {"extra-certs /root/extra.pem", "key material only inline"},
        {"secret /root/static.key 1", "key material only inline"},
        {"tls-auth /root/ta.key 1", "key material only inline"},
        {"tls-crypt /root/tc.key", "key material only inline"},
        {"auth-user-pass /etc/shadow", "root reads the file and sends it to the server"},
        {"auth-user-pass /root/creds.txt", "file"},
        {"auth-user-pass\t/root/creds.txt", "file"},
        {"genkey secret /etc/cron.d/x", "writes a file"},
        // Printing instead of connecting.
        {"show-ciphers", "prints and exits"},
        {"show-digests", "prints and exits"},
        {"show-tls", "prints and exits"},
        {"show-engines", "prints and exits"},
        {"show-net-up", "prints"},
        {"show-groups", "prints and exits"},
        // Root's process as a member would have it.
        {"nice -20", "root's OpenVPN at the highest priority"},
        {"nice 19", "priority"},
        {"mlock", "root's memory locked"},
        // A server's options: the helper runs clients.
        {"tls-server", "server"},
        {"server-ipv6 fd00::/64", "server"},
        {"ifconfig-ipv6-pool fd00::1000/64", "server"},
        {"ifconfig-ipv6-push fd00::2/64 fd00::1", "server"},
        {"iroute-ipv6 fd01::/64", "server"},
    };
    for (const auto& c : refused) EXPECT_FALSE(valid(c.line)) << c.line << ": " << c.why;

    // What the connection needs stays: credentials over the management interface, key
    // material inline.
    EXPECT_TRUE(valid("auth-user-pass"));
    EXPECT_TRUE(valid("  auth-user-pass  "));
    EXPECT_TRUE(valid("<ca>\nPEM\n</ca>\nkey-direction 1\n<tls-auth>\nKEY\n</tls-auth>"));
    EXPECT_TRUE(valid("<cert>\nPEM\n</cert>\nverb 3\n<key>\nPEM\n</key>\nverb 3\n<crl-verify>\nPEM\n</crl-verify>"));
}

TEST(ConfigValidatorTest, InlineBlocks) {
    struct Case { const char* text; bool ok; };
    const Case cases[] = {
        {"<ca>\nanything up /x\n</ca>\nkey-direction 1", true},
        {"<ca>\n</ca>\n", true},
        {"<ca>\nnever closed", false},                        // OpenVPN refuses a block never closed
        {"<ca>\nPEM\n", false},
        {"verb 3\n<ca>\nPEM\n</cert>\n", false},
        {"<ca>\nPEM\n  </ca>\nverb 3", false},                 // OpenVPN ends a block only at column one
        {"<ca>\nPEM\n\t</ca>\nverb 3", false},
        {"<ca>\nPEM\n  </ca>\nverb 3\n</ca>", false},
        {"<ca>\nPEM\n</ca>  \nverb 3", true},                  // blanks after the tag are no matter
        {"  <ca>\nPEM\n</ca>\nverb 3", true},
        {"<ca>\n</ca>\n<tls-auth>\nk\n</tls-auth>", false},  // a block right after a block
        {"<ca>\n</ca>\nup /x", false},
        {"<connection>\nremote 10.0.0.1\n</connection>", false},
        {"<ca>\n</ca>x\nup /tmp/evil.sh\n</ca>", false},       // OpenVPN would end the block early
        {"<ca>\n</cert>\n</ca>", false},
        {"<ca>x\n</ca>", false},
        {"<up>\n/tmp/evil.sh\n</up>", false},
    };
    for (const auto& c : cases) EXPECT_EQ(valid(c.text), c.ok) << "[" << c.text << "]";
}

TEST(ConfigValidatorTest, FilledTemplateIsValidAndHandedOnLineByLine) {
    for (auto proto : {OpenVPNConnectionProtocol::tcp, OpenVPNConnectionProtocol::udp}) {
        OpenVPNConnectionConfig config(std::nullopt, "10.1.2.3", proto, std::vector<std::string>{"1.1.1.1"},
                                       std::vector<std::string>{"10.0.0.0/8"}, "u", "p", std::nullopt);
        VPNConfigFile file(config, testResources());
        auto validator = ConfigValidator::fromText(*file.fileContents());
        EXPECT_TRUE(validator.validate());
        std::string handed = validator.validatedText();
        EXPECT_EQ(handed, *file.fileContents() + "\n");
    }
    auto crlf = ConfigValidator::fromText("client\r\ndev tun\r  verb 3  ");
    EXPECT_TRUE(crlf.validate());
    EXPECT_EQ(crlf.validatedText(), "client\ndev tun\nverb 3\n");
}

TEST(ConfigValidatorTest, FileErrors) {
    testsupport::TempHome home;
    try {
        ConfigValidator v(home.path() / "missing.ovpn");
        FAIL();
    } catch (const ConfigErrorException& e) {
        EXPECT_EQ(e.code(), ConfigError::fileNotFound);
        EXPECT_STREQ(e.what(), "Config file doesn't exist.");
    }
    std::ofstream(home.path() / "bad.ovpn") << "client\n\xff\xfe";
    try {
        ConfigValidator v(home.path() / "bad.ovpn");
        FAIL();
    } catch (const ConfigErrorException& e) {
        EXPECT_EQ(e.code(), ConfigError::cantRead);
        EXPECT_STREQ(e.what(), "Config file can't be read.");
    }
    // A folder or a link is not read.
    std::filesystem::create_directory(home.path() / "dir.ovpn");
    EXPECT_THROW(ConfigValidator(home.path() / "dir.ovpn"), ConfigErrorException);
    std::filesystem::create_symlink(home.path() / "good.ovpn", home.path() / "link.ovpn");
    std::ofstream(home.path() / "good.ovpn") << "client\n";
    EXPECT_THROW(ConfigValidator(home.path() / "link.ovpn"), ConfigErrorException);
    ConfigValidator good(home.path() / "good.ovpn");
    EXPECT_TRUE(good.validate());
}
