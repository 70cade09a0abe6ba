/*
 * Checks how text becomes an IpNetwork, and how a parsed network masks its address and tests
 * membership.
 */
#include "FerrowaveEngine/IpNetwork.h"

#include <gtest/gtest.h>

using namespace ferrowave::engine;

TEST(IpNetwork, ParsesAndRefuses) {
    struct Case {
        const char* text;
        bool bare;
        bool ok;
        const char* shown;
    };
    const Case cases[] = {
        {"10.6.12.2/32", false, true, "10.6.12.2/32"},
        {"0.0.0.0/0", false, true, "0.0.0.0/0"},
        {"fd00::1/64", false, true, "fd00::1/64"},
        {"10.6.12.2", true, true, "10.6.12.2/32"},
        {"10.6.12.2", false, false, ""},
        {"10.6.12.2/33", false, false, ""},
        {"10.6.12.2/", false, false, ""},
        {"10.6.12.2/-1", false, false, ""},
        {"10.6.12.2/8x", false, false, ""},
        {"10.6.12/24", false, false, ""},
        {"gateway.example/24", false, false, ""},
        {"", true, false, ""},
        {"::/129", false, false, ""},
    };
    for (const auto& c : cases) {
        const auto parsed = IpNetwork::parse(c.text, c.bare);
        EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
        if (parsed && c.ok) {
            EXPECT_EQ(parsed->toString(), c.shown) << c.text;
        }
    }
}

TEST(IpNetwork, NetworkClearsHostBitsAndContains) {
    const auto net = *IpNetwork::parse("10.1.2.3/12");
    // A /12 keeps the upper four bits of the second byte: 1 becomes 0, and the range ends at
    // 10.15.255.255.
    EXPECT_EQ(net.network().toString(), "10.0.0.0/12");
    EXPECT_TRUE(net.contains(*IpAddress::parse("10.15.255.255")));
    EXPECT_FALSE(net.contains(*IpAddress::parse("10.16.0.0")));
    EXPECT_FALSE(net.contains(*IpAddress::parse("::a01:203")));
    EXPECT_TRUE(IpNetwork::parse("0.0.0.0/0")->contains(*IpAddress::parse("198.18.12.1")));
}
