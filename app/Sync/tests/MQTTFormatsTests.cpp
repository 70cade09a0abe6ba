/*
 * Fixes the JSON formats around the MQTT connection: incoming notifications, outgoing
 * acknowledgements and the opt-in answer that names the broker. The two decoders differ in
 * strictness. A notification with a missing or mistyped required field throws a DecodeError whose
 * kind tells bad JSON from a bad shape. An opt-in answer may lack fields and still decode, and
 * isComplete() then tells whether it is enough to connect with. Most checks are tables in which a
 * row holds the input and the expected outcome.
 */
#include "Sync/AckMessage.h"
#include "Sync/MQTTNotification.h"
#include "Sync/MQTTOptInResponse.h"

#include "ClientAPISDK/JSONDecoding.h"

#include <gtest/gtest.h>

#include <any>
#include <cstdint>

namespace velmora {
namespace {

using DecodeError = ObjectDecoder::DecodeError;

// The second argument is pasted after the data value, as a sibling of it, so it must start with
// its own comma. For example, "{}" with ,"notification":null gives
// {"message":{"data":{},"notification":null}}.
std::string message(const std::string& data, const std::string& extra = "") {
    return R"({"message":{"data":)" + data + extra + "}}";
}
// A bare member without braces, so that a row can place it alone or behind an event inside the
// data object.
const std::string kMetadata = R"("metadata":{"acked":true,"message_id":"m1","target_uid":"t1"})";

struct DecodeCase {
    const char* name;
    std::optional<std::string> payload;
    std::optional<DecodeError::Case> failure;  // none: decodes
    // Compared only in rows that decode, where none means that the message carried no event. Rows
    // with a failure leave it empty and it is not looked at.
    std::optional<std::string> eventType;
};

TEST(MQTTNotificationTest, DecodesOnlyWellFormedMessages) {
    // Ends in a comma because the metadata member follows it; used alone it would make the object
    // invalid.
    const std::string event = R"("event":{"type":"quillon_crewvane.server.created","attributes":{}},)";
    // The failure kind depends on the outermost value. An object or array of the wrong shape gives
    // cantDecode, while a bare string, number or null gives invalidJSON, although each is legal
    // JSON by itself. The 300 nested arrays are properly closed, so that row fails on depth and
    // not on syntax. Unknown keys are ignored at every level tried, and an optional part may be
    // null, but once an event or notification is present its own required fields must be there.
    const std::vector<DecodeCase> cases = {
        {"full message", message("{" + event + kMetadata + "}",
                                 R"(,"notification":{"title":"T","body":"B","actions":[{"name":"Open","url":"https://example.com/a?b=c"}]})"),
         std::nullopt, "quillon_crewvane.server.created"},
        {"no event", message("{" + kMetadata + "}"), std::nullopt, std::nullopt},
        {"null event", message(R"({"event":null,)" + kMetadata + "}"), std::nullopt, std::nullopt},
        {"null notification", message("{" + kMetadata + "}", R"(,"notification":null)"), std::nullopt, std::nullopt},
        {"unknown keys anywhere",
         R"({"x":1,"message":{"y":[],"data":{"z":null,"event":{"type":"a","attributes":{},"w":1},"metadata":{"acked":false,"message_id":"m","target_uid":"t","v":2}}}})",
         std::nullopt, "a"},
        {"event without attributes", message(R"({"event":{"type":"a"},)" + kMetadata + "}"), DecodeError::Case::cantDecode, {}},
        {"event with null attributes", message(R"({"event":{"type":"a","attributes":null},)" + kMetadata + "}"),
         DecodeError::Case::cantDecode, {}},
        {"acked as number", message(R"({"metadata":{"acked":0,"message_id":"m","target_uid":"t"}})"),
         DecodeError::Case::cantDecode, {}},
        {"message id as number", message(R"({"metadata":{"acked":true,"message_id":7,"target_uid":"t"}})"),
         DecodeError::Case::cantDecode, {}},
        {"no target uid", message(R"({"metadata":{"acked":true,"message_id":"m"}})"), DecodeError::Case::cantDecode, {}},
        {"no metadata", message("{}"), DecodeError::Case::cantDecode, {}},
        {"no data", R"({"message":{}})", DecodeError::Case::cantDecode, {}},
        {"array at top", "[1,2]", DecodeError::Case::cantDecode, {}},
        {"unparseable action url", message("{" + kMetadata + "}",
                                           R"(,"notification":{"title":"T","body":"B","actions":[{"name":"n","url":"not a url"}]})"),
         DecodeError::Case::cantDecode, {}},
        {"notification without actions", message("{" + kMetadata + "}", R"(,"notification":{"title":"T","body":"B"})"),
         DecodeError::Case::cantDecode, {}},
        {"bare string", R"("hello")", DecodeError::Case::invalidJSON, {}},
        {"bare number", "42", DecodeError::Case::invalidJSON, {}},
        {"null", "null", DecodeError::Case::invalidJSON, {}},
        {"not JSON", "{", DecodeError::Case::invalidJSON, {}},
        {"nested too deeply", std::string(300, '[') + std::string(300, ']'), DecodeError::Case::invalidJSON, {}},
        {"no text", std::nullopt, DecodeError::Case::empty, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.failure) {
            auto decoded = MQTTNotification::decode(c.payload);
            EXPECT_EQ(decoded.eventType(), c.eventType);
            continue;
        }
        try {
            MQTTNotification::decode(c.payload);
            // Reached only when decode returned normally. An exception of another type is not
            // caught below and fails the test as a whole, ending the table early.
            ADD_FAILURE() << "decoded";
        } catch (const DecodeError& error) {
            EXPECT_EQ(error.kind(), *c.failure) << error.what();
            EXPECT_STRNE(error.what(), "");
        }
    }
}

TEST(MQTTNotificationTest, AttributeValuesKeepTheirKinds) {
    // One attribute for each JSON kind. The value of u is 2^64 - 1, which does not fit a signed
    // 64-bit integer, so it has to come back unsigned, while -3 comes back signed.
    auto decoded = MQTTNotification::decode(message(
        R"({"event":{"type":"t","attributes":{"n":null,"b":false,"i":-3,"u":18446744073709551615,"f":1.5,"s":"x","a":[1,"y"],"o":{"k":true}}},)" +
        kMetadata + "}"));
    const auto& attributes = decoded.message.data.event->attributes;
    // A null is stored as a JSONNull value and not as an empty any, so a null attribute can be
    // told from an absent one. The pointer form of any_cast yields null on a mismatch; the value
    // forms below throw, so a changed stored type fails the test even if the number is equal.
    EXPECT_TRUE(std::any_cast<JSONNull>(&attributes.at("n")));
    EXPECT_EQ(std::any_cast<bool>(attributes.at("b")), false);
    EXPECT_EQ(std::any_cast<std::int64_t>(attributes.at("i")), -3);
    EXPECT_EQ(std::any_cast<std::uint64_t>(attributes.at("u")), UINT64_MAX);
    EXPECT_EQ(std::any_cast<double>(attributes.at("f")), 1.5);
    EXPECT_EQ(std::any_cast<std::string>(attributes.at("s")), "x");
    EXPECT_EQ(std::any_cast<std::vector<std::any>>(attributes.at("a")).size(), 2u);
    EXPECT_TRUE(std::any_cast<bool>(std::any_cast<std::map<std::string, std::any>>(attributes.at("o")).at("k")));
    EXPECT_EQ(decoded.message.data.metadata.messageID, "m1");
    EXPECT_EQ(decoded.message.data.metadata.targetUID, "t1");
    EXPECT_TRUE(decoded.message.data.metadata.acked);
}

TEST(AckMessageTest, PayloadIsCompactWithTheTrackTypeOnlyWhenSet) {
    const AckMessage::Payload plain{"abc", std::nullopt};
    const AckMessage::Payload tracked{"abc", AckMessage::Payload::TrackType::cleared};
    // Compared as text and not as parsed JSON, so stray spaces, a different key order or a null
    // track_type would all fail.
    EXPECT_EQ(plain.encode(), R"({"message_id":"abc"})");
    EXPECT_EQ(tracked.encode(), R"({"message_id":"abc","track_type":"cleared"})");
    EXPECT_EQ(AckMessage::rawValue(AckMessage::Topic::delivered), "delivered");
    EXPECT_EQ(AckMessage::rawValue(AckMessage::Topic::ack), "ack");
    // The bytes 0xff and 0xfe never occur in UTF-8, so this id cannot be written as JSON text.
    // Encoding must throw instead of producing a payload.
    const AckMessage::Payload notText{std::string("\xff\xfe"), std::nullopt};
    EXPECT_ANY_THROW(notText.encode());
}

TEST(MQTTOptInResponseTest, HostAndExplicitPortFromTheEndpoint) {
    struct Case {
        const char* body;
        bool decodes;
        std::optional<std::string> host;
        std::optional<std::uint16_t> port;
        bool complete;
    };
    // The port must be written in the endpoint; no default is taken from the scheme, as the https
    // row shows. Port 0 counts as no port but keeps the host, whereas 70000 is above 65535 and
    // makes the whole endpoint unusable, host included. An empty password is still a password, so
    // that row is complete. A field that is absent or null only makes the answer incomplete, but
    // one of the wrong type fails the decoding.
    const std::vector<Case> cases = {
        {R"({"endpoint":"mqtts://broker.example.com:8883","username":"u","password":"p"})", true, "broker.example.com", 8883, true},
        {R"({"endpoint":"ssl://10.0.0.1:1","username":"u","password":""})", true, "10.0.0.1", 1, true},
        {R"({"endpoint":"https://broker.example.com","username":"u","password":"p"})", true, "broker.example.com", std::nullopt, false},
        {R"({"endpoint":"mqtts://broker.example.com:0","username":"u","password":"p"})", true, "broker.example.com", std::nullopt, false},
        {R"({"endpoint":"mqtts://broker.example.com:70000","username":"u","password":"p"})", true, std::nullopt, std::nullopt, false},
        {R"({"endpoint":"not a url","username":"u","password":"p"})", true, std::nullopt, std::nullopt, false},
        {R"({"endpoint":"mqtts://b:1883","username":null,"password":"p"})", true, "b", 1883, false},
        {R"({"endpoint":"mqtts://b:1883","username":"u"})", true, "b", 1883, false},
        {R"({})", true, std::nullopt, std::nullopt, false},
        {R"({"endpoint":8883,"username":"u","password":"p"})", false, {}, {}, false},
        {R"({"endpoint":"mqtts://b:1","username":1,"password":"p"})", false, {}, {}, false},
        {R"({"endpoint":"mqtts://b:1","username":"u","password":true})", false, {}, {}, false},
        {R"(["endpoint"])", false, {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto decoded = clientapi::decodeJSON<MQTTOptInResponse>(c.body);
        ASSERT_EQ(decoded.has_value(), c.decodes);
        // Rows that must not decode end here, since there is no value whose fields could be read.
        if (!decoded) continue;
        EXPECT_EQ(decoded->host, c.host);
        EXPECT_EQ(decoded->port, c.port);
        EXPECT_EQ(decoded->isComplete(), c.complete);
    }
}

} // namespace
} // namespace velmora
