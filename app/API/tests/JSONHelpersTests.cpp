#include "API/JSONHelpers.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(JSONHelpersTest, ObjectDecoderReadsFragmentsAndRefusesEmptyAndBrokenText) {
    EXPECT_EQ(ObjectDecoder::jsonObject("42"), nlohmann::json(42));
    EXPECT_EQ(ObjectDecoder::jsonObject(R"({"a":[1]})")["a"][0], 1);
    EXPECT_THROW(ObjectDecoder::jsonObject("{"), nlohmann::json::parse_error);
    try {
        ObjectDecoder::jsonObject(std::nullopt);
        FAIL();
    } catch (const ObjectDecoder::DecodeError& e) {
        EXPECT_EQ(e.kind(), ObjectDecoder::DecodeError::Case::empty);
        EXPECT_STREQ(e.what(), "Empty object");
    }
}

TEST(JSONHelpersTest, JsonDataAcceptsOnlyContainers) {
    for (const auto& value : {nlohmann::json("text"), nlohmann::json(3)}) {
        try {
            ObjectDecoder::jsonData(value);
            FAIL();
        } catch (const ObjectDecoder::DecodeError& e) {
            EXPECT_EQ(e.kind(), ObjectDecoder::DecodeError::Case::invalidJSON);
            EXPECT_STREQ(e.what(), "Invalid JSON format");
        }
    }
    EXPECT_EQ(nlohmann::json::parse(ObjectDecoder::jsonData(nlohmann::json{{"a", 1}})), (nlohmann::json{{"a", 1}}));
    EXPECT_THROW(ObjectDecoder::jsonData(std::nullopt), ObjectDecoder::DecodeError);
}

TEST(JSONHelpersTest, AnyDecodableReadsEachKind) {
    EXPECT_TRUE(std::any_cast<bool>(AnyDecodable::decode(true).value));
    EXPECT_EQ(std::any_cast<std::int64_t>(AnyDecodable::decode(1).value), 1);
    EXPECT_DOUBLE_EQ(std::any_cast<double>(AnyDecodable::decode(1.5).value), 1.5);
    EXPECT_NO_THROW(std::any_cast<JSONNull>(AnyDecodable::decode(nullptr).value));
    auto list = std::any_cast<std::vector<std::any>>(AnyDecodable::decode(nlohmann::json::parse(R"([1,"a"])")).value);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(std::any_cast<std::int64_t>(list[0]), 1);
    EXPECT_EQ(std::any_cast<std::string>(list[1]), "a");
    auto object = std::any_cast<std::map<std::string, std::any>>(AnyDecodable::decode(nlohmann::json{{"k", "v"}}).value);
    EXPECT_EQ(std::any_cast<std::string>(object["k"]), "v");
    EXPECT_FALSE(AnyDecodable(std::nullopt).value.has_value());
}

TEST(JSONHelpersTest, DurationText) {
    EXPECT_EQ(durationText(0), "00:00:00");
    EXPECT_EQ(durationText(3725.9), "01:02:05");
    EXPECT_EQ(durationText(90000), "25:00:00");
}

TEST(JSONHelpersTest, HexAndHmac) {
    std::vector<std::uint8_t> bytes{0x00, 0x0f, 0xab, 0xff};
    EXPECT_EQ(hexString(bytes), "000fabff");
    EXPECT_EQ(hexString({}), "");
    // RFC 4231 test case 2.
    EXPECT_EQ(hmacSHA256Hex("Jefe", "what do ya want for nothing?"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // Non-ASCII key and message: every UTF-8 byte counts.
    auto a = hmacSHA256Hex("schlüssel", "nachricht ü");
    auto b = hmacSHA256Hex("schlüssel", "nachricht u");
    EXPECT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);
    EXPECT_NE(hmacSHA256Hex("schlüssel", "x"), hmacSHA256Hex("schlüssen", "x"));
}

} // namespace
} // namespace velmora
