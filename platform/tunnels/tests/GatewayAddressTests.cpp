/*
 * Checks with a table of texts that namesOneGateway accepts a single host name or unicast address
 * and refuses ranges, subnets, wildcards, lists, multicast and malformed names.
 */
#include "platform/tunnels/GatewayAddress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

TEST(GatewayAddressTest, OnlyOneGatewayPasses) {
    struct Case {
        std::string text;
        bool one;
    };
    // The last two rows probe the DNS length limits: a label of 64 characters is one over the 63
    // allowed, and 250 plus ".org" makes 254, one over the 253 of a whole name, though its label
    // is too long as well.
    const std::vector<Case> cases{
        {"vpn.example.org", true},
        {"vpn.example.org.", true},
        {"gw-1.lab-2.test", true},
        {"localhost", true},
        {"198.18.0.1", true},
        {"10.0.0.1", true},
        {"2001:db8::1", true},
        {"fe80::1", true},
        {"::ffff:198.18.0.1", true},
        // No single gateway: charon reads these as "any" or as several.
        {"", false},
        {"::", false},
        {"0.0.0.0", false},
        {"0.1.2.3", false},
        {"::ffff:0.0.0.0", false},
        {"10.0.0.1-10.0.0.9", false},
        {"10.0.0.1 - 10.0.0.9", false},
        {"2001:db8::1-2001:db8::9", false},
        {"10.0.0.0/24", false},
        {"2001:db8::/64", false},
        {"%any", false},
        {"%any6", false},
        {"*", false},
        {"*.example.org", false},
        {"224.0.0.1", false},
        {"239.255.255.250", false},
        {"ff02::1", false},
        {"255.255.255.255", false},
        {"10.0.0.1,10.0.0.2", false},
        {"gw.example.org,10.0.0.2", false},
        // Neither an address nor a host name.
        {"10.0.0", false},
        {"1-9", false},
        {"-gw.example.org", false},
        {"gw-.example.org", false},
        {"gw..example.org", false},
        {".", false},
        {"fe80::1%eth0", false},
        {std::string(64, 'a') + ".org", false},
        {std::string(250, 'a') + ".org", false},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the brackets keep an empty text
    // visible in the output.
    for (const auto& c : cases) EXPECT_EQ(GatewayAddress::namesOneGateway(c.text), c.one) << "[" << c.text << "]";
}

} // namespace
} // namespace platform
