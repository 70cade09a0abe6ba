/*
 * Checks Crypto against known SHA-256 digests and fixed hex and Base64 pairs, then checks the form
 * and spread of its random output. Tables hold the inputs beside the expected results, and
 * malformed text must give nothing rather than the part that could be decoded.
 */
#include "platform/base/Crypto.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace platform;

TEST(CryptoTest, SHA256KnownVectors) {
    // The lengths matter: the 56-byte text no longer fits one 64-byte block once its padding and
    // length are added, and the million letters span many blocks. The last input has an explicit
    // length because it starts with a zero byte.
    const std::pair<std::string, const char*> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {std::string("\0\x01\xff", 3), "26a66b061e8f48f39927c312f25293959729eee95978e2892d49d3512a5cc092"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(Crypto::sha256Hex(input), expected) << input.size();
        EXPECT_EQ(Crypto::sha256(input).size(), 32u);
    }
}

TEST(CryptoTest, Base64Variants) {
    using V = Crypto::Base64Variant;
    // These bytes split into the six-bit values 62, 63, 63 and 62, the two places where the
    // standard and URL-safe alphabets differ.
    const std::string bytes("\xfb\xff\xfe", 3);
    struct Case {
        std::string input;
        V variant;
        const char* encoded;
    };
    const Case cases[] = {
        {"", V::standard, ""},
        {"f", V::standard, "Zg=="},
        {"fo", V::standard, "Zm8="},
        {"foo", V::standard, "Zm9v"},
        {"foobar", V::standard, "Zm9vYmFy"},
        {"fo", V::standardNoPadding, "Zm8"},
        {bytes, V::standard, "+//+"},
        {bytes, V::urlSafe, "-__-"},
        {bytes + "a", V::urlSafe, "-__-YQ=="},
        {bytes + "a", V::urlSafeNoPadding, "-__-YQ"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Crypto::base64Encode(c.input, c.variant), c.encoded);
        auto decoded = Crypto::base64Decode(c.encoded, c.variant);
        // Stops the test here, since the next line dereferences the result.
        ASSERT_TRUE(decoded) << c.encoded;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.input);
    }
    const std::pair<const char*, V> invalid[] = {
        {"Zg", V::standard},         // padding missing
        {"Zg=", V::standard},        // padding short
        {"Zm9v!", V::standard},      // not in the alphabet
        {"-__-", V::standard},       // URL-safe letters in standard text
        {"+//+", V::urlSafe},        // and the other way round
        {"Zm9v YmFy", V::standard},  // white space
        {"Zh==", V::standard},       // bits left over that are not zero
    };
    // "Zh==" differs from the valid "Zg==" only in bits that decoding discards; accepting it would
    // let two texts stand for the same byte.
    for (const auto& [text, variant] : invalid) {
        EXPECT_FALSE(Crypto::base64Decode(text, variant)) << text;
    }
}

TEST(CryptoTest, Hex) {
    const std::vector<std::uint8_t> bytes{0x00, 0x7f, 0xab, 0xff};
    EXPECT_EQ(Crypto::hex(bytes), "007fabff");
    // Decoding takes either letter case, while encoding above gives lower case.
    EXPECT_EQ(Crypto::fromHex("007FabFF"), bytes);
    EXPECT_EQ(Crypto::fromHex(""), std::vector<std::uint8_t>{});
    // Three digits fail on the odd length; "zz" has an even length and fails only when its digits
    // are read.
    EXPECT_FALSE(Crypto::fromHex("abc"));
    EXPECT_FALSE(Crypto::fromHex("zz"));
    EXPECT_FALSE(Crypto::fromHex("00:11"));
}

TEST(CryptoTest, UUIDShape) {
    // The literal 4 and the set [89AB] match the bits that uuidString fixes; the other digits are
    // free, but upper case.
    const std::regex shape("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto uuid = Crypto::uuidString();
        EXPECT_EQ(uuid.size(), 36u);
        EXPECT_TRUE(std::regex_match(uuid, shape)) << uuid;
        seen.insert(uuid);
    }
    // With 122 random bits in each UUID, a repeat among 200 would point to a broken generator
    // rather than chance.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(CryptoTest, RandomValues) {
    EXPECT_EQ(Crypto::randomBytes(0).size(), 0u);
    EXPECT_EQ(Crypto::randomBytes(33).size(), 33u);
    // Two equal draws of 32 bytes have a chance of 1 in 2^256, so this does not fail by accident.
    EXPECT_NE(Crypto::randomBytes(32), Crypto::randomBytes(32));
    // A bound of 0 has no value below it; the function defines the answer as 0.
    EXPECT_EQ(Crypto::uniformBelow(0), 0u);
    EXPECT_EQ(Crypto::uniformBelow(1), 0u);
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        auto value = Crypto::uniformBelow(62);
        // The bound is exclusive, so 61 is the largest value allowed.
        ASSERT_LT(value, 62u);
        seen.insert(value);
    }
    // 2000 draws leave a value of 62 unseen with a chance far below one in a million.
    EXPECT_EQ(seen.size(), 62u);
}
