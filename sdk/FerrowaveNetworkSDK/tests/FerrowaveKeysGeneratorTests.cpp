/*
 * Checks the key generator against fixed X25519 vectors and then against pairs it makes itself.
 * The helpers decode text to 32 raw bytes through libsodium and record a test failure when the
 * text or its length is wrong. Generated private keys are decoded and passed through publicKey()
 * again, which ties the two halves of each pair together.
 */
#include "FerrowaveNetworkSDK/FerrowaveKeysGenerator.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include <set>

using namespace ferrowave;

namespace {
std::array<uint8_t, 32> hex(const std::string& text) {
    std::array<uint8_t, 32> out{};
    size_t length = 0;
    EXPECT_EQ(sodium_hex2bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr), 0);
    // Checked separately because shorter text decodes without an error and would leave the
    // remaining bytes zero.
    EXPECT_EQ(length, 32u);
    return out;
}
std::array<uint8_t, 32> base64(const std::string& text) {
    std::array<uint8_t, 32> out{};
    size_t length = 0;
    EXPECT_EQ(sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    EXPECT_EQ(length, 32u);
    return out;
}
} // namespace

TEST(FerrowaveKeysGeneratorTest, PublicKeysMatchTheRFC7748Vectors) {
    // Section 6.1: Alice's and Bob's key pairs.
    struct Vector {
        const char* privateKey;
        const char* publicKey;
    };
    const Vector vectors[] = {
        {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
         "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"},
        {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
         "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"},
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(FerrowaveKeysGenerator::publicKey(hex(v.privateKey)), hex(v.publicKey)) << v.privateKey;
    }
    // The same pairs in their Base64 forms.
    EXPECT_EQ(FerrowaveKeysGenerator::base64(hex(vectors[0].privateKey).data(), 32),
              "dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo=");
    EXPECT_EQ(FerrowaveKeysGenerator::base64(hex(vectors[0].publicKey).data(), 32),
              "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=");

    // Section 5.2: X25519 of a scalar and a point (the primitive the generator relies on).
    std::array<uint8_t, 32> out{};
    // The arrays returned by hex() live until the end of the full expression, so their data()
    // pointers hold for the whole call.
    ASSERT_EQ(crypto_scalarmult_curve25519(out.data(),
                                           hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4").data(),
                                           hex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c").data()),
              0);
    EXPECT_EQ(out, hex("c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"));
}

TEST(FerrowaveKeysGeneratorTest, GeneratedPairsAreBase64OfRawBytesAndMatch) {
    bool sawUnclampedLowBits = false;
    bool sawHighBit = false;
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        auto keys = FerrowaveKeysGenerator::generateKeys();
        for (const auto* key : {&keys.privateKey(), &keys.publicKey()}) {
            // 32 bytes are ten groups of three and two bytes over, which makes eleven groups of
            // four characters, 44 in all, with exactly one = at the end.
            EXPECT_EQ(key->size(), 44u);
            EXPECT_EQ(key->back(), '=');
            EXPECT_NE((*key)[42], '=');
        }
        const auto privateBytes = base64(keys.privateKey());
        EXPECT_EQ(FerrowaveKeysGenerator::publicKey(privateBytes), base64(keys.publicKey()));
        // Clamping would clear the low three bits of byte 0 and the top bit of byte 31. One key
        // with such a bit set is enough, so the results are gathered over all 64 rounds.
        sawUnclampedLowBits |= (privateBytes[0] & 7) != 0;
        sawHighBit |= (privateBytes[31] & 0x80) != 0;
        // insert() returns false in second for a key already in the set, so a repeat among the 64
        // fails here.
        EXPECT_TRUE(seen.insert(keys.privateKey()).second);
    }
    // The private key is the raw random bytes, not clamped (odds of missing both: 2^-64 each).
    EXPECT_TRUE(sawUnclampedLowBits);
    EXPECT_TRUE(sawHighBit);
}
