#include "OpenVPNHelperSDK/VPNConfigFile.h"
#include "OpenVPNHelperSDK/VPNParamsBuilder.h"

#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace openvpnhelper;

namespace {
TemplateResources testResources() { return {"CA-PEM", "TLS-KEY"}; }

// getline yields no extra empty line for a final newline, so a trailing newline cannot be seen in
// the result and needs its own check.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string l; std::getline(s, l);) lines.push_back(l);
    return lines;
}

// Fixes the credentials and the other fields so that cases vary only in protocol, DNS servers,
// networks and gateway.
OpenVPNConnectionConfig make(OpenVPNConnectionProtocol p, std::optional<std::vector<std::string>> dns,
                             std::optional<std::vector<std::string>> cidrs, std::string server = "203.0.113.5") {
    return OpenVPNConnectionConfig(std::nullopt, std::move(server), p, std::move(dns), std::move(cidrs), "u", "p", "t");
}
} // namespace

TEST(VPNConfigFileTest, TemplateFilling) {
    using P = OpenVPNConnectionProtocol;
    using V = std::vector<std::string>;
    struct Case {
        P proto;
        std::optional<V> dns;
        std::optional<V> cidrs;
        std::vector<std::string> lines3to;  // from the third line up to "resolv-retry infinite"
    };
    // The protocol picks the port, and only udp adds explicit-exit-notify. DNS servers alone add
    // no routes: they are routed, after the networks, only when the network list is not empty. A
    // /22 leaves 10 host bits, giving 255.255.252.0. If every network entry is refused,
    // route-nopull stays and a blank line stands where the routes would be.
    const Case cases[] = {
        {P::tcp, std::nullopt, std::nullopt, {"proto tcp", "remote 203.0.113.5 8443", "resolv-retry infinite"}},
        {P::udp, std::nullopt, std::nullopt,
         {"proto udp", "remote 203.0.113.5 1194", "explicit-exit-notify", "resolv-retry infinite"}},
        {P::tcp, V{"1.1.1.1"}, V{}, {"proto tcp", "remote 203.0.113.5 8443", "resolv-retry infinite"}},
        {P::tcp, V{"1.1.1.1", "8.8.8.8"}, std::nullopt, {"proto tcp", "remote 203.0.113.5 8443", "resolv-retry infinite"}},
        {P::udp, V{"1.1.1.1", "8.8.8.8"}, V{"10.0.0.0/8"},
         {"proto udp", "remote 203.0.113.5 1194", "explicit-exit-notify", "route-nopull", "route 10.0.0.0 255.0.0.0",
          "route 1.1.1.1 255.255.255.255", "route 8.8.8.8 255.255.255.255", "resolv-retry infinite"}},
        {P::tcp, std::nullopt, V{"10.0.0.0/8", "192.168.4.0/22"},
         {"proto tcp", "remote 203.0.113.5 8443", "route-nopull", "route 10.0.0.0 255.0.0.0",
          "route 192.168.4.0 255.255.252.0", "resolv-retry infinite"}},
        {P::tcp, V{}, V{"fd00::/64", "10.1.2.3", "10.0.0.0/x"},
         {"proto tcp", "remote 203.0.113.5 8443", "route-nopull", "", "resolv-retry infinite"}},
    };
    for (const auto& c : cases) {
        VPNConfigFile file(make(c.proto, c.dns, c.cidrs), testResources());
        auto lines = linesOf(*file.fileContents());
        // The two extra lines are "client" and "dev tun". Without this check the range copied
        // below could run past the end of the vector.
        ASSERT_GE(lines.size(), c.lines3to.size() + 2);
        EXPECT_EQ(lines[0], "client");
        EXPECT_EQ(lines[1], "dev tun");
        std::vector<std::string> got(lines.begin() + 2, lines.begin() + 2 + static_cast<long>(c.lines3to.size()));
        EXPECT_EQ(got, c.lines3to);
        EXPECT_EQ(lines.back(), "</tls-auth>");
        EXPECT_NE(file.fileContents()->find("<ca>\nCA-PEM\n</ca>\nkey-direction 1\n<tls-auth>\nTLS-KEY\n</tls-auth>"),
                  std::string::npos);
        // The text must end right after the closing tag, which the split lines could not show.
        EXPECT_NE(file.fileContents()->back(), '\n');
    }
}

TEST(VPNConfigFileTest, RouteDirectives) {
    struct Case { const char* entry; std::optional<std::string> line; };
    const Case cases[] = {
        {"10.0.0.0/8", "route 10.0.0.0 255.0.0.0"},
        {"1.1.1.1/32", "route 1.1.1.1 255.255.255.255"},
        {"0.0.0.0/0", "route 0.0.0.0 0.0.0.0"},
        {"10.0.0.0/+8", "route 10.0.0.0 255.0.0.0"},
        {"10.0.0.0//8", "route 10.0.0.0 255.0.0.0"},
        {"10.1.2.3", std::nullopt},
        {"10.0.0.0/33", std::nullopt},
        {"10.0.0.0/x", std::nullopt},
        {"fd00::/16", std::nullopt},
        {"10.0.0.0/8/9", std::nullopt},
        {"10.0.0.0\nup /tmp/x/8", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(VPNConfigFile::routeDirective(c.entry), c.line) << c.entry;
}

TEST(VPNConfigFileTest, GatewayAndDnsAreCheckedBeforeAnythingIsWritten) {
    using P = OpenVPNConnectionProtocol;
    struct Case { std::string server; std::vector<std::string> dns; std::optional<VPNConfigFileError> error; };
    // The gateway may be a host name or an address of either family, while a DNS server must be an
    // address. Spaces and line breaks are refused because they would add arguments or whole
    // directives to the file.
    const Case cases[] = {
        {"203.0.113.5", {"10.0.0.53", "2001:db8::53"}, std::nullopt},
        {"gw1.example.org", {}, std::nullopt},
        {"2001:db8::1", {}, std::nullopt},
        {"203.0.113.5\nup /tmp/evil.sh", {}, VPNConfigFileError::invalidServerAddress},
        {"203.0.113.5 1194", {}, VPNConfigFileError::invalidServerAddress},
        {"", {}, VPNConfigFileError::invalidServerAddress},
        {"-gw.example.org", {}, VPNConfigFileError::invalidServerAddress},
        {"gw..example.org", {}, VPNConfigFileError::invalidServerAddress},
        {"203.0.113.5", {"10.0.0.53\nup /tmp/evil.sh"}, VPNConfigFileError::invalidDnsServer},
        {"203.0.113.5", {"dns.example.org"}, VPNConfigFileError::invalidDnsServer},
    };
    for (const auto& c : cases) {
        // Construction alone must throw. Reaching the line after it is right only for cases
        // without an expected error, and the handler demands that one was expected before
        // comparing codes.
        try {
            VPNConfigFile file(make(P::udp, c.dns, std::nullopt, c.server), testResources());
            EXPECT_FALSE(c.error) << c.server;
        } catch (const VPNConfigFileException& e) {
            ASSERT_TRUE(c.error) << c.server;
            EXPECT_EQ(e.code(), *c.error) << c.server;
        }
    }
}

TEST(VPNConfigFileTest, WritesTheUsersOwnFileAndReadsTheResources) {
    testsupport::TempHome home;
    auto folder = home.path() / "res";
    std::filesystem::create_directories(folder);
    // The folder exists but is empty, so missing files raise the exception.
    EXPECT_THROW(TemplateResources::load(folder), VPNConfigFileException);
    // The temporary stream is closed at the end of the statement, so the content is on disk before
    // load reads it. The newline written here is gone from the loaded value.
    std::ofstream(folder / "ca.crt") << "CA\n";
    std::ofstream(folder / "tls-auth.key") << "KEY\n";
    auto resources = TemplateResources::load(folder);
    EXPECT_EQ(resources.certificateAuthority, "CA");
    EXPECT_EQ(resources.tlsAuthKey, "KEY");

    // Building the params already writes the config file; no further call is made before it is
    // inspected.
    VPNParamsBuilder params(make(OpenVPNConnectionProtocol::tcp, std::nullopt, std::nullopt), resources);
    std::filesystem::path path = params.configFilePath;
    EXPECT_EQ(path.filename(), "config.ovpn");
    EXPECT_EQ(path.parent_path().filename(), "VPNConfigs");
    EXPECT_EQ(path.parent_path().parent_path().filename(), "com.quillon.macos.crewvane");
    // The struct keyword is required because stat also names the function called below.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits. Only the owner may read or write, as the file contains
    // the TLS key.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(path);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "client");
    EXPECT_FALSE(params.binariesPath.empty());
}

TEST(VPNConfigFileTest, ShippedResourcesAreThere) {
    auto resources = TemplateResources::load(std::filesystem::path(VELMORA_SOURCE_RESOURCES) / "openvpn");
    // Searching backwards from position 0 can match only at the start, so the certificate must
    // come first; the static key may have other text ahead of its header.
    EXPECT_EQ(resources.certificateAuthority.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
    EXPECT_NE(resources.tlsAuthKey.find("-----BEGIN OpenVPN Static key V1-----"), std::string::npos);
}
