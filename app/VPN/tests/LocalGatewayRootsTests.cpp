// The local stand-in's gateway roots: only key material passes from the setting's files into
// what the drivers hand on, and the IKEv2 root is trusted for tunnels and identity checks.
#include "VPN/LocalGatewayRoots.h"

#include "IKEv2NetworkSDK/ServerValidator.h"
#include "OpenVPNHelperSDK/ConfigValidator.h"
#include "OpenVPNHelperSDK/VPNConfigFile.h"
#include "platform/tunnels/NEIKEv2Backend.h"
#include "testsupport/Command.h"
#include "testsupport/TestCertificates.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testsupport::Command;

std::string hexLines(int lines) {
    std::string out;
    for (int i = 0; i < lines; ++i) out += "0123456789abcdef0123456789ABCDEF\n";
    return out;
}

const std::string keyBegin = "-----BEGIN OpenVPN Static key V1-----\n";
const std::string keyEnd = "-----END OpenVPN Static key V1-----";
const std::string wholeKey = keyBegin + hexLines(16) + keyEnd;

class LocalGatewayRootsTest : public ::testing::Test {
protected:
    testsupport::TestCertificates certificates;
    fs::path folder = [] {
        auto path = fs::temp_directory_path() / ("velmora-gateway-roots-" + std::to_string(::getpid()));
        fs::create_directories(path);
        return path;
    }();
    ~LocalGatewayRootsTest() override {
        ikev2::ServerValidator::setLocalAnchorCertificate(std::nullopt);
        platform::NEIKEv2Backend::setTrustedRoot(std::nullopt);
        fs::remove_all(folder);
    }
    fs::path write(const std::string& name, const std::string& text) {
        auto path = folder / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string ca() const { return Command::readFile(certificates.caCertificate()); }
    LocalServiceSetting::Lab lab() {
        return {certificates.caCertificate(), write("ta.key", "#\n# 2048 bit OpenVPN static key\n#\n" + wholeKey + "\n"),
                certificates.caCertificate()};
    }
};

TEST_F(LocalGatewayRootsTest, OnlyTheCertificatesOfTheCAFilePass) {
    const auto only = LocalGatewayRoots::certificatesOnly(ca());
    EXPECT_EQ(only.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
    EXPECT_EQ(only.substr(only.size() - 25), "-----END CERTIFICATE-----");
    // Text around or between the certificates, directives for OpenVPN among it, goes.
    const auto dressed = LocalGatewayRoots::certificatesOnly("subject=CN=x\n" + ca() + "</ca>\nscript-security 2\nup /bin/sh\n" +
                                                              Command::readFile(certificates.serverCertificate()) + "trailer");
    EXPECT_EQ(dressed.find("script-security"), std::string::npos);
    EXPECT_EQ(dressed.find("</ca>"), std::string::npos);
    EXPECT_EQ(dressed.find("subject="), std::string::npos);
    EXPECT_EQ(dressed.rfind(only, 0), 0u) << "both certificates, in their order";
    EXPECT_NE(dressed.find("-----BEGIN CERTIFICATE-----", only.size()), std::string::npos);
    for (const std::string& text : {std::string(), std::string("no certificate"), keyBegin + hexLines(16) + keyEnd}) {
        EXPECT_THROW(LocalGatewayRoots::certificatesOnly(text), LocalGatewayRootsError) << text;
    }
}

TEST_F(LocalGatewayRootsTest, OnlyAWholeStaticKeyBlockPasses) {
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {"bare", wholeKey, true},
        {"comments and a trailer", "# comment\n" + wholeKey + "\nremote 203.0.113.9\n", true},
        {"CRLF lines", "-----BEGIN OpenVPN Static key V1-----\r\n" + std::string("0123456789abcdef0123456789ABCDEF\r\n") + hexLines(15) +
                           keyEnd + "\r\n",
         true},
        {"a directive inside the block", keyBegin + hexLines(8) + "</tls-auth>\n" + hexLines(8) + keyEnd, false},
        {"a short key", keyBegin + hexLines(15) + keyEnd, false},
        {"a long key", keyBegin + hexLines(17) + keyEnd, false},
        {"no end", keyBegin + hexLines(16), false},
        {"no block", hexLines(16), false},
        {"a blank line inside", keyBegin + hexLines(8) + "\n" + hexLines(8) + keyEnd, false},
    };
    for (const auto& c : cases) {
        if (c.accepted) {
            EXPECT_EQ(LocalGatewayRoots::staticKeyOnly(c.text), wholeKey) << c.name;
        } else {
            EXPECT_THROW(LocalGatewayRoots::staticKeyOnly(c.text), LocalGatewayRootsError) << c.name;
        }
    }
}

TEST_F(LocalGatewayRootsTest, TheLabsFilesMakeAConfigurationTheHelperAccepts) {
    auto roots = LocalGatewayRoots::load(lab());
    EXPECT_EQ(roots.openVPN.certificateAuthority, LocalGatewayRoots::certificatesOnly(ca()));
    EXPECT_EQ(roots.openVPN.tlsAuthKey, wholeKey);
    EXPECT_EQ(roots.ikev2RootPEM.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
    EXPECT_FALSE(roots.ikev2RootDER.empty());

    openvpnhelper::OpenVPNConnectionConfig config("lab", "198.18.96.1", openvpnhelper::OpenVPNConnectionProtocol::udp,
                                                  std::nullopt, std::nullopt, "member", "secret", std::nullopt);
    openvpnhelper::VPNConfigFile file(config, roots.openVPN);
    ASSERT_TRUE(file.fileContents());
    EXPECT_NE(file.fileContents()->find("<ca>\n" + roots.openVPN.certificateAuthority + "\n</ca>"), std::string::npos);
    EXPECT_NE(file.fileContents()->find("<tls-auth>\n" + wholeKey + "\n</tls-auth>"), std::string::npos);
    auto validator = openvpnhelper::ConfigValidator::fromText(*file.fileContents());
    EXPECT_TRUE(validator.validate());
}

TEST_F(LocalGatewayRootsTest, AnUnusableFileIsRefusedWithItsKey) {
    struct Case {
        const char* name;
        std::function<void(LocalServiceSetting::Lab&)> spoil;
        const char* key;
    };
    const Case cases[] = {
        {"CA without a certificate", [&](auto& l) { l.openVPNCACertificate = write("ca.pem", "nothing"); }, "openvpn_ca"},
        {"missing CA", [&](auto& l) { l.openVPNCACertificate = folder / "absent.pem"; }, "openvpn_ca"},
        {"short tls-auth key", [&](auto& l) { l.openVPNTLSAuthKey = write("short.key", keyBegin + "00\n" + keyEnd); },
         "openvpn_tls_auth"},
        {"a folder as tls-auth key", [&](auto& l) { l.openVPNTLSAuthKey = folder; }, "openvpn_tls_auth"},
        {"two IKEv2 roots", [&](auto& l) { l.ikev2RootCertificate = write("two.pem", ca() + ca()); }, "ikev2_root"},
    };
    for (const auto& c : cases) {
        auto spoiled = lab();
        c.spoil(spoiled);
        try {
            LocalGatewayRoots::load(spoiled);
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const LocalGatewayRootsError& error) {
            EXPECT_EQ(std::string(error.what()).rfind(std::string("\"") + c.key + "\"", 0), 0u) << c.name << ": " << error.what();
        }
    }
}

TEST_F(LocalGatewayRootsTest, TheIKEv2RootIsTrustedForTunnelsAndIdentityChecks) {
    ikev2::ServerValidator::setLocalAnchorCertificate(std::nullopt);
    auto roots = LocalGatewayRoots::load(lab());
    roots.trustIKEv2Root();
    EXPECT_EQ(ikev2::ServerValidator::localAnchorCertificate(), roots.ikev2RootDER);
}

} // namespace
} // namespace velmora
