#include "platform/tunnels/ViciMessage.h"

#include <gtest/gtest.h>

using platform::ViciError;
using platform::ViciMessage;
using Tree = ViciMessage::Tree;

TEST(ViciMessageTest, RoundTripsSectionsListsAndValues) {
    Tree message = {{"conn", {{"version", "2"}, {"proposals", Tree::array({"a", "b"})}, {"local-1", {{"id", "x"}}}}},
                    {"flag", "yes"}};
    auto bytes = ViciMessage::encode(message);
    EXPECT_EQ(ViciMessage::decode(bytes), message);
    EXPECT_EQ(ViciMessage::decode(""), Tree::object());
}

TEST(ViciMessageTest, RejectsMalformedInput) {
    const std::vector<std::string> bad = {
        std::string("\x01\x03" "abc", 5),          // section never ends
        std::string("\x02", 1),                    // end without start
        std::string("\x03\x01k\x00\x05" "ab", 7),  // value shorter than announced
        std::string("\x04\x01l\x03", 4),           // key-value inside a list
        std::string("\x09", 1),                    // unknown element
    };
    for (const auto& bytes : bad) EXPECT_THROW(ViciMessage::decode(bytes), ViciError);
    EXPECT_THROW(ViciMessage::encode(Tree{{"n", 5}}), ViciError);
    EXPECT_THROW(ViciMessage::encode(Tree{{std::string(256, 'k'), "v"}}), ViciError);
}

TEST(ViciMessageTest, PacketHeader) {
    auto packet = ViciMessage::packet(ViciMessage::PacketType::cmdRequest, "version", nullptr);
    ASSERT_EQ(packet.size(), 4u + 1 + 1 + 7);
    EXPECT_EQ(packet.substr(0, 4), std::string("\0\0\0\x09", 4));
    EXPECT_EQ(packet[4], 0);
    EXPECT_EQ(packet.substr(5), std::string("\x07version"));
}
