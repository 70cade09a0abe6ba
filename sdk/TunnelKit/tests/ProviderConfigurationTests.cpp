/*
 * Checks how ProviderConfiguration turns a VPNConfig into the protocol object handed to a tunnel
 * provider, and how it reads the tag back out. The tests build a protocol from a shared base
 * configuration, then inspect its plain fields and its dictionary, whose configFileData entry
 * holds a JSON document as bytes. One test pins that document byte for byte, while the table test
 * parses it and compares values. The last test fills a protocol by hand, without build(), to
 * exercise the tag reader alone.
 */
#include "TunnelKit/ProviderConfiguration.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace tunnelkit;

namespace {
VPNConfig baseConfig() {
    VPNConfig config;
    config.name = "Office";
    config.serverIp = "203.0.113.10";
    config.serverPort = 51820;
    config.localIp = "10.6.12.2";
    config.localIpNetmask = "32";
    config.username = "member@example.com";
    config.serverPublicKey = "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=";
    config.clientPrivateKey = "dwfdEzIKpN08UxAdMmUyMz8GB5lxoQdroFr5aF10XLh=";
    return config;
}

// std::get throws when the entry holds another alternative of the variant, so an entry stored as
// text instead of bytes fails the calling test.
std::string text(const platform::NEProviderValue& value) {
    const auto& bytes = std::get<platform::NEProviderData>(value);
    return std::string(bytes.begin(), bytes.end());
}
} // namespace

TEST(ProviderConfigurationTest, TunnelDocumentBytesForADefaultConfiguration) {
    auto protocol = ProviderConfiguration::build(baseConfig(), "com.velmora.macos.sideload.ferrowaveTunnelProvider");
    EXPECT_EQ(protocol->providerBundleIdentifier, "com.velmora.macos.sideload.ferrowaveTunnelProvider");
    EXPECT_EQ(protocol->serverAddress, "203.0.113.10");
    EXPECT_EQ(protocol->username, "member@example.com");
    EXPECT_FALSE(protocol->includeAllNetworks);
    EXPECT_FALSE(protocol->excludeLocalNetworks);
    // Fatal on failure, because the next line dereferences the optional.
    ASSERT_TRUE(protocol->providerConfiguration);
    const auto& dictionary = *protocol->providerConfiguration;
    EXPECT_EQ(dictionary.size(), 2u);  // no lists given: only the document and the tag
    EXPECT_EQ(std::get<std::string>(dictionary.at("tag")), "");
    // The comparison covers key order, two-space indentation and the lack of a final newline, not
    // just the values. A serializer that sorts keys would put "address" before "private_key" and
    // fail here, though the JSON would mean the same.
    EXPECT_EQ(text(dictionary.at("configFileData")),
              "{\n"
              "  \"interface\": {\n"
              "    \"private_key\": \"dwfdEzIKpN08UxAdMmUyMz8GB5lxoQdroFr5aF10XLh=\",\n"
              "    \"address\": \"10.6.12.2/32\",\n"
              "    \"dns\": \"1.1.1.1,1.0.0.1\",\n"
              "    \"tunnel_cidrs\": \"0.0.0.0/0\"\n"
              "  },\n"
              "  \"peer\": {\n"
              "    \"public_key\": \"hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=\",\n"
              "    \"endpoint\": \"203.0.113.10:51820\",\n"
              "    \"allowed_ips\": \"0.0.0.0/0\",\n"
              "    \"persistent_keepalive\": 25\n"
              "  }\n"
              "}");
}

TEST(ProviderConfigurationTest, ListsFlagsAndTagFollowTheConfiguration) {
    // The optionals are inputs copied into the configuration; the plain members after them are the
    // expected results.
    struct Case {
        const char* name;
        std::optional<std::vector<std::string>> dns;
        std::optional<std::vector<std::string>> cidrs;
        std::optional<bool> includeAll;
        std::optional<bool> excludeLocal;
        std::string dnsText;
        std::string cidrText;
        bool includeAllNetworks;
        bool excludeLocalNetworks;
    };
    const std::vector<Case> cases = {
        {"absent lists", std::nullopt, std::nullopt, true, std::nullopt, "1.1.1.1,1.0.0.1", "0.0.0.0/0", true, false},
        {"empty lists", std::vector<std::string>{}, std::vector<std::string>{}, true, false, "", "", true, false},
        {"split tunnel", std::vector<std::string>{"10.0.0.53", "10.0.0.54"},
         std::vector<std::string>{"10.0.0.0/8", "192.168.0.0/16"}, true, true, "10.0.0.53,10.0.0.54",
         "10.0.0.0/8,192.168.0.0/16", false, true},
        {"flags false", std::nullopt, std::nullopt, false, false, "1.1.1.1,1.0.0.1", "0.0.0.0/0", false, false},
    };
    for (const auto& c : cases) {
        auto config = baseConfig();
        config.dnsServers = c.dns;
        config.tunnelCidrs = c.cidrs;
        config.includeAllNetworks = c.includeAll;
        config.excludeLocalNetworks = c.excludeLocal;
        config.tag = "gw-42";
        auto protocol = ProviderConfiguration::build(config, std::nullopt);
        EXPECT_FALSE(protocol->providerBundleIdentifier) << c.name;
        const auto& dictionary = *protocol->providerConfiguration;
        auto document = nlohmann::json::parse(text(dictionary.at("configFileData")));
        EXPECT_EQ(document["interface"]["dns"], c.dnsText) << c.name;
        EXPECT_EQ(document["interface"]["tunnel_cidrs"], c.cidrText) << c.name;
        EXPECT_EQ(document["peer"]["persistent_keepalive"], 25) << c.name;
        EXPECT_TRUE(document["peer"]["persistent_keepalive"].is_number_integer()) << c.name;
        EXPECT_EQ(protocol->includeAllNetworks, c.includeAllNetworks) << c.name;
        EXPECT_EQ(protocol->excludeLocalNetworks, c.excludeLocalNetworks) << c.name;
        // Presence of the key follows whether the optional is set, not whether the list has
        // elements, so "empty lists" still expects a count of 1.
        EXPECT_EQ(dictionary.count("dnsServers"), c.dns ? 1u : 0u) << c.name;
        EXPECT_EQ(dictionary.count("tunnelCidrs"), c.cidrs ? 1u : 0u) << c.name;
        if (c.cidrs) {
            EXPECT_EQ(std::get<std::vector<std::string>>(dictionary.at("tunnelCidrs")), *c.cidrs) << c.name;
        }
        EXPECT_EQ(ProviderConfiguration::tag(*protocol), "gw-42") << c.name;
    }
}

TEST(ProviderConfigurationTest, TagReaderTreatsMissingAndNonTextAlike) {
    platform::NETunnelProviderProtocol protocol;
    EXPECT_FALSE(ProviderConfiguration::tag(protocol));
    protocol.providerConfiguration = platform::NEProviderConfiguration{};
    EXPECT_FALSE(ProviderConfiguration::tag(protocol));
    (*protocol.providerConfiguration)["tag"] = int64_t{7};
    // An integer under the key yields no tag rather than an exception from the variant.
    EXPECT_FALSE(ProviderConfiguration::tag(protocol));
    (*protocol.providerConfiguration)["tag"] = std::string();
    EXPECT_EQ(ProviderConfiguration::tag(protocol), "");
}
