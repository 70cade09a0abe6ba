/*
 * Checks how the regulatory-domain code reads kernel replies, using messages assembled byte by
 * byte, so most of it needs no wireless hardware. Small helpers build attributes and wrap them in
 * netlink headers, and the tests pass the result to the two parsers. The last test makes the real
 * request and accepts either outcome.
 */
#include "platform/network/WirelessRegulatoryDomain.h"

#include <gtest/gtest.h>

#include <cstring>
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>

using platform::WirelessRegulatoryDomain;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The length field leaves out the padding while the buffer includes it: a 2-byte payload gives
// nla_len 6 in 8 bytes.
Bytes attribute(std::uint16_t type, const Bytes& payload) {
    nlattr header{static_cast<std::uint16_t>(NLA_HDRLEN + payload.size()), type};
    Bytes bytes(NLA_ALIGN(header.nla_len), 0);
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + NLA_HDRLEN, payload.data(), payload.size());
    return bytes;
}

Bytes text(const char* value) { return Bytes(value, value + std::strlen(value) + 1); }

// A reply as the kernel sends it: netlink header, generic header, attributes.
Bytes message(std::uint16_t type, std::uint8_t command, const std::vector<Bytes>& attributes) {
    Bytes body(NLMSG_HDRLEN + GENL_HDRLEN, 0);
    for (const auto& a : attributes) body.insert(body.end(), a.begin(), a.end());
    // Sequence 1 and port 4242 are arbitrary, as the parsers look at neither.
    nlmsghdr header{static_cast<std::uint32_t>(body.size()), type, 0, 1, 4242};
    genlmsghdr generic{command, 2, 0};
    std::memcpy(body.data(), &header, sizeof header);
    std::memcpy(body.data() + NLMSG_HDRLEN, &generic, sizeof generic);
    return body;
}

} // namespace

TEST(WirelessRegulatoryDomainTest, FamilyReply) {
    const std::uint16_t id = 0x1c;
    // Low byte first, {0x1c, 0x00}, which is how a little-endian machine lays out the id the
    // parser copies.
    const Bytes idBytes{static_cast<std::uint8_t>(id & 0xff), static_cast<std::uint8_t>(id >> 8)};
    auto reply = message(GENL_ID_CTRL, CTRL_CMD_NEWFAMILY,
                         {attribute(CTRL_ATTR_FAMILY_NAME, text("nl80211")), attribute(CTRL_ATTR_FAMILY_ID, idBytes),
                          attribute(CTRL_ATTR_VERSION, {1, 0, 0, 0})});
    EXPECT_EQ(WirelessRegulatoryDomain::familyIdFromReply(reply), id);

    // An error reply (no such family: cfg80211 not loaded), a truncated one, one of another type.
    auto error = message(NLMSG_ERROR, 0, {});
    EXPECT_FALSE(WirelessRegulatoryDomain::familyIdFromReply(error));
    auto truncated = reply;
    // The header still claims 48 bytes while 42 remain, so the reply is refused although the id
    // attribute itself is intact.
    truncated.resize(truncated.size() - 6);
    EXPECT_FALSE(WirelessRegulatoryDomain::familyIdFromReply(truncated));
    EXPECT_FALSE(WirelessRegulatoryDomain::familyIdFromReply(Bytes(3, 0)));
    // The id is present, but the message does not come from the controller family, so it must be
    // ignored.
    EXPECT_FALSE(WirelessRegulatoryDomain::familyIdFromReply(message(0x1c, CTRL_CMD_NEWFAMILY, {attribute(CTRL_ATTR_FAMILY_ID, idBytes)})));
}

TEST(WirelessRegulatoryDomainTest, RegulatoryReply) {
    struct Case {
        const char* alpha2;
        std::optional<std::string> country;
    };
    // "D" still carries two bytes, the letter and its terminating zero, so it passes the size
    // check and fails because zero is no letter.
    for (const auto& [alpha2, country] : std::vector<Case>{
             {"DE", "DE"}, {"us", "US"}, {"00", std::nullopt}, {"99", std::nullopt}, {"D", std::nullopt}}) {
        auto reply = message(0x1c, NL80211_CMD_GET_REG,
                             {attribute(NL80211_ATTR_DFS_REGION, {1}), attribute(NL80211_ATTR_REG_ALPHA2, text(alpha2)),
                              attribute(NL80211_ATTR_REG_RULES, Bytes(24, 0))});
        EXPECT_EQ(WirelessRegulatoryDomain::countryFromReply(reply), country) << alpha2;
    }
    EXPECT_FALSE(WirelessRegulatoryDomain::countryFromReply(message(0x1c, NL80211_CMD_GET_REG, {})));
    // A valid "DE" inside an error message must not be taken for an answer.
    EXPECT_FALSE(WirelessRegulatoryDomain::countryFromReply(message(NLMSG_ERROR, 0, {attribute(NL80211_ATTR_REG_ALPHA2, text("DE"))})));
}

TEST(WirelessRegulatoryDomainTest, AskingTheKernelNeverFailsLoudly) {
    // Without a wireless device (as in CI) there is no country; with one, two letters.
    auto country = WirelessRegulatoryDomain::country();
    if (country) {
        EXPECT_EQ(country->size(), 2u);
    }
}
