/*
 * Checks WireGuardKey against a published key pair, then the bit pattern of generated keys and the
 * strictness of base64 decoding.
 */
#include "FerrowaveEngine/WireGuardKey.h"

#include <gtest/gtest.h>

using namespace ferrowave::engine;

TEST(WireGuardKey, Curve25519VectorAndEncodings) {
    // RFC 7748, section 6.1: Alice's private and public key.
    const std::string privateHex = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
    const std::string publicHex = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
    const auto key = WireGuardKey::fromBase64("dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo=");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->hex(), privateHex);
    EXPECT_EQ(key->publicKey().hex(), publicHex);
    EXPECT_EQ(WireGuardKey::fromBase64(key->base64()), key);
}

TEST(WireGuardKey, GeneratedKeysAreClampedAndDistinct) {
    const auto a = WireGuardKey::generatePrivate();
    const auto b = WireGuardKey::generatePrivate();
    EXPECT_FALSE(a == b);
    const auto hex = a.hex();
    // Curve25519 clamping clears the low three bits of the first byte. In the last byte, hex
    // digits 62 and 63, it clears bit 7 and sets bit 6, leaving 0x40 to 0x7f.
    EXPECT_EQ(std::stoi(hex.substr(0, 2), nullptr, 16) & 7, 0);
    EXPECT_EQ(std::stoi(hex.substr(62, 2), nullptr, 16) & 0xc0, 0x40);
}

TEST(WireGuardKey, RefusesAnythingButThirtyTwoBytes) {
    // In turn: empty text, missing padding, 31 bytes, one character too many, the URL-safe "-",
    // and a leading space.
    for (const char* text : {"", "dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo", "dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LC==",
                             "dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCoA=", "dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LC-=",
                             " dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo="}) {
        EXPECT_FALSE(WireGuardKey::fromBase64(text)) << text;
    }
}
