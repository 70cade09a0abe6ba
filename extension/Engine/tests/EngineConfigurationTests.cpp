/*
 * Feeds JSON tunnel documents to EngineConfiguration::fromProvider() and checks what comes out or
 * how it is refused. The tests of that class start from sdkDocument(), a valid document built
 * around freshly generated keys, change the part under test and hand the text over inside
 * ProviderConfiguration. A refusal must surface as EngineError, whichever value caused it. The
 * last test begins one step earlier, with the platform's tunnel profile, and follows its document
 * through both conversions.
 */
#include "FerrowaveEngine/EngineConfiguration.h"
#include "FerrowaveEngine/EngineError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

using namespace ferrowave::engine;
using nlohmann::json;

namespace {

// Both members are private keys. The document carries the client's as it is, but of the gateway's
// only the derived public key, so a test can compare both with what was parsed.
struct Keys {
    WireGuardKey client = WireGuardKey::generatePrivate();
    WireGuardKey gateway = WireGuardKey::generatePrivate();
};

// The document as the SDK writes it for a split tunnel.
json sdkDocument(const Keys& keys) {
    return {{"interface",
             {{"private_key", keys.client.base64()},
              {"address", "10.6.12.2/32"},
              {"dns", "10.6.0.53,10.6.0.54"},
              {"tunnel_cidrs", "10.0.0.0/8,172.16.0.0/12"}}},
            {"peer",
             {{"public_key", keys.gateway.publicKey().base64()},
              {"endpoint", "198.18.12.1:51820"},
              {"allowed_ips", "0.0.0.0/0"},
              {"persistent_keepalive", 25}}}};
}

ProviderConfiguration provider(const json& doc, bool includeAll = false, bool excludeLocal = false) {
    ProviderConfiguration values;
    // Indented by two spaces, so the parser also has to cope with line breaks and blanks between
    // tokens.
    values.configFileData = doc.dump(2);
    values.includeAllNetworks = includeAll;
    values.excludeLocalNetworks = excludeLocal;
    return values;
}

} // namespace

TEST(EngineConfiguration, ReadsTheDocumentTheSdkWrites) {
    Keys keys;
    const auto config = EngineConfiguration::fromProvider(provider(sdkDocument(keys)));
    EXPECT_EQ(config.privateKey(), keys.client);
    EXPECT_EQ(config.gatewayPublicKey(), keys.gateway.publicKey());
    EXPECT_EQ(config.gatewayAddress().toString(), "198.18.12.1");
    EXPECT_EQ(config.gatewayPort(), 51820);
    EXPECT_EQ(config.endpointText(), "198.18.12.1:51820");
    EXPECT_EQ(config.localAddress().toString(), "10.6.12.2/32");
    ASSERT_EQ(config.dnsServers().size(), 2u);
    // Checking the second entry shows that the list is split at the comma and keeps its order.
    EXPECT_EQ(config.dnsServers()[1].toString(), "10.6.0.54");
    ASSERT_EQ(config.tunnelCidrs().size(), 2u);
    EXPECT_EQ(config.tunnelCidrs()[1].toString(), "172.16.0.0/12");
    EXPECT_EQ(config.persistentKeepalive(), 25);
    EXPECT_FALSE(config.routesAllTraffic());
}

TEST(EngineConfiguration, ListsAndSwitches) {
    Keys keys;
    struct Case {
        const char* dns;
        const char* cidrs;
        bool includeAll;
        bool excludeLocal;
        size_t dnsCount;
        size_t cidrCount;
        bool allTraffic;
        bool localOutside;
    };
    const Case cases[] = {
        {"", "", false, false, 0, 0, false, true},                    // empty lists: no DNS, no routes
        {"1.1.1.1,1.0.0.1", "0.0.0.0/0", false, false, 2, 1, true, true}, // the SDK's defaults
        {"", "", true, false, 0, 0, true, false},                     // include-all takes local networks too
        {"", "", true, true, 0, 0, true, true},
        {"fd00::53", "10.0.0.0/8", false, true, 1, 1, false, true},
        {" 10.6.0.53 , 10.6.0.54", "10.0.0.0/8, 192.168.0.0/16", false, false, 2, 2, false, true},
    };
    for (const auto& c : cases) {
        // Built anew for each row, so one row's edits cannot reach the next.
        auto doc = sdkDocument(keys);
        doc["interface"]["dns"] = c.dns;
        doc["interface"]["tunnel_cidrs"] = c.cidrs;
        const auto config = EngineConfiguration::fromProvider(provider(doc, c.includeAll, c.excludeLocal));
        EXPECT_EQ(config.dnsServers().size(), c.dnsCount) << c.dns;
        EXPECT_EQ(config.tunnelCidrs().size(), c.cidrCount) << c.cidrs;
        EXPECT_EQ(config.routesAllTraffic(), c.allTraffic) << c.cidrs;
        EXPECT_EQ(config.keepsLocalNetworksOutside(), c.localOutside) << c.cidrs;
    }
    // A document without the two lists gets the SDK's defaults.
    auto doc = sdkDocument(keys);
    // Absent is not the same as empty: an empty string gave no servers and no routes in the table
    // above, while a missing entry gives two servers and a route for all traffic.
    doc["interface"].erase("dns");
    doc["interface"].erase("tunnel_cidrs");
    const auto config = EngineConfiguration::fromProvider(provider(doc));
    EXPECT_EQ(config.dnsServers().size(), 2u);
    EXPECT_TRUE(config.routesAllTraffic());
}

TEST(EngineConfiguration, RefusesMissingOrMalformedValuesWithoutShowingKeys) {
    Keys keys;
    const auto privateText = keys.client.base64();
    // One way to spoil a valid document, and a fragment the error message must contain. The change
    // is a std::function because some of the lambdas capture the keys, which a plain function
    // pointer could not hold.
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        const char* expected;
    };
    // Each row breaks one thing, so the message can be tied to it. The key without padding has 43
    // characters and the hex key 64, so both fail on length alone. Port 65536 is one past the
    // largest and would wrap to 0 in 16 bits. "+51820" is there because common number parsers
    // accept a leading sign. An empty entry between two commas is an error, although a wholly
    // empty list is allowed.
    const std::vector<Case> cases = {
        {"no private key", [](json& d) { d["interface"].erase("private_key"); }, "\"interface\" has no \"private_key\""},
        {"no public key", [](json& d) { d["peer"].erase("public_key"); }, "\"peer\" has no \"public_key\""},
        {"no peer", [](json& d) { d.erase("peer"); }, "has no \"peer\""},
        {"short key", [](json& d) { d["interface"]["private_key"] = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="; },
         "\"interface/private_key\" is not a 32-byte Base64 key"},
        {"key with bad digit",
         [&](json& d) {
             auto text = privateText;
             // Overwriting a digit keeps the length at 44 and the "=" in place, so it is the
             // decoder that has to refuse this one.
             text[5] = '*';
             d["interface"]["private_key"] = text;
         },
         "\"interface/private_key\" is not a 32-byte Base64 key"},
        {"key without padding", [&](json& d) { d["interface"]["private_key"] = privateText.substr(0, 43); },
         "\"interface/private_key\" is not a 32-byte Base64 key"},
        {"public key as hex", [&](json& d) { d["peer"]["public_key"] = keys.gateway.publicKey().hex(); },
         "\"peer/public_key\" is not a 32-byte Base64 key"},
        {"key not a string", [](json& d) { d["peer"]["public_key"] = 7; }, "\"peer/public_key\" is not a string"},
        {"bad address", [](json& d) { d["interface"]["address"] = "10.6.12/32"; }, "\"interface/address\" is \"10.6.12/32\""},
        {"bad prefix", [](json& d) { d["interface"]["address"] = "10.6.12.2/40"; }, "\"interface/address\""},
        {"bad dns", [](json& d) { d["interface"]["dns"] = "10.6.0.53,dns.example"; }, "\"dns.example\", which is not an IP"},
        {"bad cidr", [](json& d) { d["interface"]["tunnel_cidrs"] = "10.0.0.0/8,10.1.0.0"; }, "\"10.1.0.0\", which is not a CIDR"},
        {"empty cidr entry", [](json& d) { d["interface"]["tunnel_cidrs"] = "10.0.0.0/8,,10.2.0.0/16"; }, "which is not a CIDR"},
        {"host name endpoint", [](json& d) { d["peer"]["endpoint"] = "vpn.example:51820"; }, "\"vpn.example\" is not an IP"},
        {"no port", [](json& d) { d["peer"]["endpoint"] = "198.18.12.1"; }, "not address:port"},
        {"port zero", [](json& d) { d["peer"]["endpoint"] = "198.18.12.1:0"; }, "port \"0\""},
        {"port too big", [](json& d) { d["peer"]["endpoint"] = "198.18.12.1:65536"; }, "port \"65536\""},
        {"port with sign", [](json& d) { d["peer"]["endpoint"] = "198.18.12.1:+51820"; }, "port \"+51820\""},
        {"keepalive as text", [](json& d) { d["peer"]["persistent_keepalive"] = "25"; }, "persistent_keepalive"},
    };
    for (const auto& c : cases) {
        auto doc = sdkDocument(keys);
        c.change(doc);
        // EXPECT_THROW would check only the type. Catching by hand gives access to the code and
        // the message, and an exception of another type leaves the loop and fails the test.
        try {
            EngineConfiguration::fromProvider(provider(doc));
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const EngineError& error) {
            EXPECT_EQ(error.code(), EngineErrorCode::invalidConfiguration) << c.name;
            const std::string message = error.what();
            EXPECT_NE(message.find(c.expected), std::string::npos) << c.name << ": " << message;
            // The first 20 characters stand for the whole key, so a message that quotes the valid
            // private key cut short is caught too.
            EXPECT_EQ(message.find(privateText.substr(0, 20)), std::string::npos) << c.name;
        }
    }
    // Nothing at all, unfinished JSON, an array for the root and a number for a section. The JSON
    // library's own exceptions must not get through, since the test accepts only EngineError.
    for (const char* text : {"", "{", "[]", "{\"interface\": 1, \"peer\": {}}"}) {
        ProviderConfiguration values;
        values.configFileData = text;
        EXPECT_THROW(EngineConfiguration::fromProvider(values), EngineError) << text;
    }
}

TEST(EngineConfiguration, AcceptsAnIpv6GatewayAndEscapedSlashes) {
    Keys keys;
    auto doc = sdkDocument(keys);
    doc["peer"]["endpoint"] = "[fd00::1]:51820";
    auto text = doc.dump();
    // A writer may escape "/" as "\/".
    for (size_t at = text.find("/"); at != std::string::npos; at = text.find("/", at + 2)) {
        // One character becomes two, so the slash now sits at `at + 1` and the search resumes at
        // `at + 2`. Resuming any earlier would find the same slash again and never end.
        text.replace(at, 1, "\\/");
    }
    ProviderConfiguration values;
    values.configFileData = text;
    const auto config = EngineConfiguration::fromProvider(values);
    // The brackets have to survive, as they separate the address's own colons from the one before
    // the port.
    EXPECT_EQ(config.endpointText(), "[fd00::1]:51820");
    EXPECT_EQ(config.localAddress().toString(), "10.6.12.2/32");
}

TEST(ProviderConfiguration, ReadsTheProfileProtocol) {
    Keys keys;
    const auto text = sdkDocument(keys).dump(2);
    platform::NETunnelProviderProtocol protocol;
    protocol.includeAllNetworks = true;
    protocol.excludeLocalNetworks = true;
    // The document is stored as raw bytes and the other entries as strings or string lists; the
    // reader has to tell these types apart.
    protocol.providerConfiguration = platform::NEProviderConfiguration{
        {"configFileData", platform::NEProviderData(text.begin(), text.end())},
        {"tag", std::string("office")},
        {"tunnelCidrs", std::vector<std::string>{"10.0.0.0/8", "172.16.0.0/12"}}};
    const auto values = ProviderConfiguration::fromProtocol(protocol);
    EXPECT_EQ(values.configFileData, text);
    EXPECT_TRUE(values.includeAllNetworks);
    EXPECT_TRUE(values.excludeLocalNetworks);
    // The profile has no such entry, which must stay distinguishable from an empty list.
    EXPECT_FALSE(values.dnsServers);
    EXPECT_EQ(values.tunnelCidrs->size(), 2u);
    EXPECT_EQ(EngineConfiguration::fromProvider(values).gatewayPort(), 51820);

    // After the SDK's password removal the document is gone; the rest stays.
    protocol.providerConfiguration->erase("configFileData");
    // Three ways to have no usable document, each refused: the entry is gone, it is there but
    // holds a string instead of bytes, and the profile has no provider dictionary at all.
    EXPECT_THROW(ProviderConfiguration::fromProtocol(protocol), EngineError);
    protocol.providerConfiguration->emplace("configFileData", std::string("not bytes"));
    EXPECT_THROW(ProviderConfiguration::fromProtocol(protocol), EngineError);
    protocol.providerConfiguration.reset();
    EXPECT_THROW(ProviderConfiguration::fromProtocol(protocol), EngineError);
}
