// Decoding, equality and derived values of the response models.
#include "ClientAPISDK/IPInsight.h"
#include "ClientAPISDK/JSONDecoding.h"
#include "ClientAPISDK/ModelProtocols.h"
#include "ClientAPISDK/ServerBundle.h"
#include "ClientAPISDK/ServerProtocol.h"
#include "ClientAPISDK/Tokens.h"
#include "ClientAPISDK/User.h"
#include "ClientAPISDK/UserService.h"
#include "ClientAPISDK/UserServicesCredentials.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace clientapi;
using nlohmann::json;

// Checks how JSON text becomes the SDK's models, how those models compare and what they derive
// from their fields. Most members go through one table: fieldCase wraps a good value and several
// wrong ones into small objects, and a single test decodes them all. The rule behind it is that a
// missing or null member leaves its field empty, while a value of the wrong type fails the whole
// decode, including the objects and arrays around it. Later tests cover nesting, dates, equality,
// derived values and the encoding of tokens. The assertions here stop the build when a model no
// longer satisfies its concept.
static_assert(ServerBundleProtocol<ServerBundle>);
static_assert(TechnologyProtocol<Technology>);
static_assert(TechnologyIPProtocol<TechnologyIp>);
static_assert(UserServiceProtocol<UserService>);

namespace {

// One member of one model: a value of the right type, and values of wrong types that must
// fail the whole decode.
struct FieldCase {
    std::string name;
    // Once fieldCase returns, good and the entries of wrong are complete one-key objects, such as
    // user_id with 7, and no longer bare values.
    json good;
    std::vector<json> wrong;
    // Decodes the object; nothing when decoding failed, else whether the field is present.
    std::function<std::optional<bool>(const json&)> presentAfterDecode;
};

// Builds one row from a pointer to the member. The member type must offer has_value, as
// std::optional does. The std::function hides the model type T, which lets rows for different
// models share one vector.
template <typename T, typename M>
FieldCase fieldCase(std::string model, std::string key, json good, std::vector<json> wrong, M T::*member) {
    FieldCase c;
    c.name = model + "." + key;
    c.good = std::move(good);
    c.wrong = std::move(wrong);
    // The object is written out as text and parsed again, so the case takes the same decodeJSON
    // route as the other tests. The result has three states: nothing for a failed decode, false
    // for an empty field, true for a filled one.
    c.presentAfterDecode = [member](const json& object) -> std::optional<bool> {
        auto decoded = decodeJSON<T>(object.dump());
        if (!decoded) return std::nullopt;
        return ((*decoded).*member).has_value();
    };
    std::string key_ = std::move(key);
    c.name = model + "." + key_;
    // In nlohmann::json a braced list of pairs that start with a string becomes an object, so the
    // value 7 turns into an object with the single key user_id.
    c.good = json{{key_, c.good}};
    // The loop takes a reference so that the wrapping replaces the stored value; the wrong value
    // "12" ends up under the same key as the good one.
    for (auto& w : c.wrong) w = json{{key_, w}};
    return c;
}

// Text isn't parsed as a number and true doesn't count as 1. The last two are whole numbers too
// large for int64: 9223372036854775808 is one more than its maximum.
const std::vector<json> notInteger{"12", 1.5, true, json::object(), json::array(), 9223372036854775808ULL, 1e300};
// Whole numbers are missing from this list on purpose of the rule: a floating field accepts them,
// as the rows with latitude 54 and longitude 25 show.
const std::vector<json> notFloating{"1.5", true, json::object(), json::array()};
const std::vector<json> notText{12, true, 1.5, json::object(), json::array()};
// The numbers 1 and 0 don't stand in for true and false.
const std::vector<json> notFlag{1, 0, "true", json::object(), json::array()};
const std::vector<json> notObject{json::array(), "x", 1, true};
const std::vector<json> notList{json::object(), "x", 1, true};
// The strings fail for different reasons: a T as separator, hour 25, no seconds, month 13 and a
// trailing space. The whole text has to match the format, and a plain number is not taken as a
// date.
const std::vector<json> notDate{1700000000, "2027-03-01T10:00:00", "2027-03-01 25:00:00", "2027-03-01 10:00",
                                "2027-13-01 10:00:00", "2027-03-01 10:00:00 ", json::object(), true};

// A model member gets the present, missing, null and wrong-type checks by having a row here, so a
// new member needs a new row. The key is the JSON name, which can differ from the member:
// renew_token fills refreshToken, and protected fills isProtected.
std::vector<FieldCase> allFieldCases() {
    json cidr = {{"address", {{"byte_1", 10}}}, {"mask_length", 8}};
    // Some good values test a limit of their own. The flags set to false prove that presence is
    // judged apart from the value, and byte_1 with 300 shows that decoding doesn't restrict an
    // address byte to 255.
    return {
        fieldCase("Tokens", "user_id", 7, notInteger, &Tokens::userId),
        fieldCase("Tokens", "token", "t", notText, &Tokens::token),
        fieldCase("Tokens", "renew_token", "r", notText, &Tokens::refreshToken),
        fieldCase("IPInsight", "ip", "1.2.3.4", notText, &IPInsight::ip),
        fieldCase("IPInsight", "country", "Lithuania", notText, &IPInsight::country),
        fieldCase("IPInsight", "country_code", "LT", notText, &IPInsight::countryCode),
        fieldCase("IPInsight", "city", "Vilnius", notText, &IPInsight::city),
        fieldCase("IPInsight", "isp", "ISP", notText, &IPInsight::isp),
        fieldCase("IPInsight", "protected", false, notFlag, &IPInsight::isProtected),
        fieldCase("IPInsight", "longitude", 25.3, notFloating, &IPInsight::longitude),
        fieldCase("IPInsight", "latitude", 54, notFloating, &IPInsight::latitude),
        fieldCase("User", "id", 1, notInteger, &User::id),
        fieldCase("User", "username", "u", notText, &User::username),
        fieldCase("ServerBundle", "id", 1, notInteger, &ServerBundle::id),
        fieldCase("ServerBundle", "identifier", "private", notText, &ServerBundle::identifier),
        fieldCase("ServerBundle", "name", "n", notText, &ServerBundle::name),
        fieldCase("ServerBundle", "type", "filtration", notText, &ServerBundle::type),
        fieldCase("ServerBundle", "smart_access_enabled", true, notFlag, &ServerBundle::smartAccessEnabled),
        fieldCase("ServerBundle", "technologies", json::array({json::object()}), notList, &ServerBundle::technologies),
        fieldCase("ServerBundle", "bundles", json::array({{{"id", 2}}}), notList, &ServerBundle::bundles),
        fieldCase("Technology", "identifier", "openvpn_udp", notText, &Technology::identifier),
        fieldCase("Technology", "hostname", "h", notText, &Technology::hostname),
        fieldCase("Technology", "ips", json::array({{{"id", 3}}}), notList, &Technology::ips),
        fieldCase("TechnologyIp", "id", 3, notInteger, &TechnologyIp::id),
        fieldCase("TechnologyIp", "address", "10.0.0.1", notText, &TechnologyIp::address),
        fieldCase("TechnologyIp", "version", 4, notInteger, &TechnologyIp::version),
        fieldCase("TechnologyIp", "location", {{"latitude", 1.5}}, notObject, &TechnologyIp::location),
        fieldCase("TechnologyIp", "server_key", "k", notText, &TechnologyIp::serverKey),
        fieldCase("TechnologyIp", "ferrowave_local_ip", "10.8.0.2", notText, &TechnologyIp::serverLocalIp),
        fieldCase("TechnologyIp", "hostname", "h", notText, &TechnologyIp::hostname),
        fieldCase("TechnologyIp", "technology_tunnel_cidrs", json::array({cidr}), notList, &TechnologyIp::tunnelCidrs),
        fieldCase("TunnelCidr", "address", {{"byte_1", 1}}, notObject, &TunnelCidr::address),
        fieldCase("TunnelCidr", "mask_length", 24, notInteger, &TunnelCidr::maskLength),
        fieldCase("TunnelCidrAddress", "byte_1", 300, notInteger, &TunnelCidrAddress::byte1),
        fieldCase("TunnelCidrAddress", "byte_2", 1, notInteger, &TunnelCidrAddress::byte2),
        fieldCase("TunnelCidrAddress", "byte_3", 1, notInteger, &TunnelCidrAddress::byte3),
        fieldCase("TunnelCidrAddress", "byte_4", 1, notInteger, &TunnelCidrAddress::byte4),
        fieldCase("Location", "latitude", 54.68, notFloating, &Location::latitude),
        fieldCase("Location", "longitude", 25, notFloating, &Location::longitude),
        fieldCase("Service", "id", 1, notInteger, &Service::id),
        fieldCase("Service", "parent_id", 2, notInteger, &Service::parentId),
        fieldCase("Service", "name", "VPN", notText, &Service::name),
        fieldCase("Service", "identifier", "vpn", notText, &Service::identifier),
        fieldCase("UserService", "id", 1, notInteger, &UserService::id),
        fieldCase("UserService", "expires_at", "2027-03-01 15:30:00", notDate, &UserService::expiresAt),
        fieldCase("UserService", "ignore_expires_at", false, notFlag, &UserService::ignoreExpiresAt),
        fieldCase("UserService", "service", {{"identifier", "vpn"}}, notObject, &UserService::service),
        fieldCase("UserServicesCredentials", "id", 1, notInteger, &UserServicesCredentials::id),
        fieldCase("UserServicesCredentials", "username", "u", notText, &UserServicesCredentials::username),
        fieldCase("UserServicesCredentials", "password", "p", notText, &UserServicesCredentials::password),
    };
}

platform::WallTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    using namespace std::chrono;
    // The date is counted as days in UTC and the time is added to it, so the result doesn't depend
    // on the time zone of the machine.
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

} // namespace

TEST(ModelDecoding, EveryFieldPresentAbsentNullAndWrongType) {
    for (const auto& c : allFieldCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.presentAfterDecode(c.good), std::optional<bool>(true));
        EXPECT_EQ(c.presentAfterDecode(json::object()), std::optional<bool>(false)) << "missing key";
        json nulled = c.good;
        // The object has exactly one key at this point, so begin() is the member under test.
        nulled.begin().value() = nullptr;
        EXPECT_EQ(c.presentAfterDecode(nulled), std::optional<bool>(false)) << "null member";
        for (const auto& wrong : c.wrong) {
            // The expected value is an empty outer optional, meaning that the decode failed. A
            // result of false would mean that the wrong value was silently dropped.
            EXPECT_EQ(c.presentAfterDecode(wrong), std::nullopt) << "wrong type accepted: " << wrong.dump();
        }
        // Unknown keys beside it are ignored.
        json extra = c.good;
        // The unknown key holds an array of mixed types to show that its content isn't checked
        // either.
        extra["unrelated_key"] = json::array({1, "x"});
        EXPECT_EQ(c.presentAfterDecode(extra), std::optional<bool>(true));
    }
}

TEST(ModelDecoding, TopLevelMustHaveTheModelsShape) {
    EXPECT_FALSE(decodeJSON<ServerBundle>("[]"));
    EXPECT_FALSE(decodeJSON<ServerBundle>("\"x\""));
    EXPECT_FALSE(decodeJSON<std::vector<ServerBundle>>("{}"));
    // Cut-off text and empty text give an empty result, the same as a wrong shape, so callers have
    // one failure to handle.
    EXPECT_FALSE(decodeJSON<ServerBundle>("{\"id\": 1"));
    EXPECT_FALSE(decodeJSON<ServerBundle>(""));
    // An empty array is a successful decode with no elements, which callers can tell apart from a
    // failure.
    ASSERT_TRUE(decodeJSON<std::vector<ServerBundle>>("[]"));
    EXPECT_TRUE(decodeJSON<std::vector<ServerBundle>>("[]")->empty());
}

TEST(ModelDecoding, WholeNumbersWrittenAsFloatsAreIntegers) {
    // 3.0 is accepted because it has no fraction; 1.5 is among the refused values in notInteger.
    // The next two lines are the exact ends of the int64 range.
    EXPECT_EQ(decodeJSON<User>(R"({"id": 3.0})")->id, 3);
    EXPECT_EQ(decodeJSON<User>(R"({"id": -9223372036854775808})")->id, INT64_MIN);
    EXPECT_EQ(decodeJSON<User>(R"({"id": 9223372036854775807})")->id, INT64_MAX);
}

TEST(ModelDecoding, CatalogueFailsWholeOnOneBadMemberDeepDown) {
    // Four levels deep: bundle 1 holds bundle 2, which holds a technology, which holds an IP entry
    // with version 4.
    json good = json::array({{{"id", 1},
                              {"bundles", json::array({{{"id", 2},
                                                        {"technologies", json::array({{{"identifier", "ferrowave"},
                                                                                       {"ips", json::array({{{"id", 3}, {"version", 4}}})}}})}}})}}});
    auto decoded = decodeJSON<std::vector<ServerBundle>>(good.dump());
    ASSERT_TRUE(decoded);
    EXPECT_EQ((*decoded)[0].bundles->at(0).technologies->at(0).ips->at(0).version, 4);

    json bad = good;
    // Just the innermost version changes, from the number 4 to the text "4", and the entire list
    // is refused. Copying a json value is deep, so good stays intact for the next case.
    bad[0]["bundles"][0]["technologies"][0]["ips"][0]["version"] = "4";
    EXPECT_FALSE(decodeJSON<std::vector<ServerBundle>>(bad.dump()));

    json badSecondElement = good;
    // The first bundle is still valid here, but it isn't returned: a list is decoded whole or not
    // at all.
    badSecondElement.push_back({{"id", "2"}});
    EXPECT_FALSE(decodeJSON<std::vector<ServerBundle>>(badSecondElement.dump()));
}

TEST(ModelDecoding, ServicesArrayFailsWholeOnOneBadDate) {
    // A null date leaves expiresAt empty and keeps both services. In the next two lines a date in
    // another format, or a number, costs the whole array.
    EXPECT_TRUE(decodeJSON<std::vector<UserService>>(R"([{"id":1,"expires_at":"2027-01-01 10:00:00"},{"id":2,"expires_at":null}])"));
    EXPECT_FALSE(decodeJSON<std::vector<UserService>>(R"([{"id":1,"expires_at":"2027-01-01 10:00:00"},{"id":2,"expires_at":"01.01.2027"}])"));
    EXPECT_FALSE(decodeJSON<std::vector<UserService>>(R"([{"id":1,"expires_at":1767261600}])"));
}

TEST(ModelDecoding, NestingBeyondTheLimitFailsInsteadOfOverflowing) {
    std::string deep;
    // Each round opens one object and one array, and the loop below closes them again. The text is
    // therefore well-formed, so the refusal comes from its depth of 5000 bundles and not from its
    // syntax.
    for (int i = 0; i < 5000; ++i) deep += R"({"bundles":[)";
    deep += "{}";
    for (int i = 0; i < 5000; ++i) deep += "]}";
    EXPECT_FALSE(decodeJSON<ServerBundle>(deep));
}

TEST(ResponseDates, HoursReadAndWriteOnTheTwentyFourHourClock) {
    struct Case { const char* text; platform::WallTime instant; };
    // The hours are picked where twelve-hour and twenty-four-hour clocks part: just after
    // midnight, just after noon, 13 and 23. The last row adds a leap day.
    const Case cases[] = {
        {"2027-03-01 00:05:00", utc(2027, 3, 1, 0, 5, 0)},
        {"2027-03-01 12:30:00", utc(2027, 3, 1, 12, 30, 0)},
        {"2027-03-01 13:00:59", utc(2027, 3, 1, 13, 0, 59)},
        {"2027-03-01 23:59:59", utc(2027, 3, 1, 23, 59, 59)},
        {"2024-02-29 15:45:10", utc(2024, 2, 29, 15, 45, 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Reading and writing are checked against the same pair, so a text that is read and
        // written again comes back unchanged.
        EXPECT_EQ(ResponseDateFormatter::shared().date(c.text), c.instant);
        EXPECT_EQ(ResponseDateFormatter::shared().string(c.instant), c.text);
        // Decoding a service with the same text ties the model's date field to the format of the
        // shared formatter.
        auto service = decodeJSON<UserService>(std::string(R"({"expires_at":")") + c.text + "\"}");
        ASSERT_TRUE(service);
        EXPECT_EQ(service->expiresAt, c.instant);
    }
    // Dates that don't exist are refused, not rolled over: February 30 doesn't become March 2. A
    // trailing Z or a missing time fails as well. The years 9999 and 0001 are well-formed, so they
    // are refused for their range.
    for (const char* bad : {"2027-03-01 24:00:00", "2027-02-30 10:00:00", "2027-03-01 10:00:00Z",
                            "2027-03-01", "tomorrow", "", "9999-12-31 23:59:59", "0001-01-01 00:00:00"}) {
        EXPECT_FALSE(ResponseDateFormatter::shared().date(bad)) << bad;
    }
}

TEST(ModelEquality, ByContentWithTheListRules) {
    TechnologyIp withoutCidrs(1, "10.0.0.1");
    TechnologyIp withEmptyCidrs(1, "10.0.0.1", {}, {}, {}, {}, {}, std::vector<TunnelCidr>{});
    // For tunnel CIDRs a missing list and an empty list count as equal. Technology treats its IP
    // list differently: there, absent and empty are unequal, as checked below.
    EXPECT_EQ(withoutCidrs, withEmptyCidrs);
    TechnologyIp withCidr(1, "10.0.0.1", {}, {}, {}, {}, {}, std::vector<TunnelCidr>{TunnelCidr(TunnelCidrAddress(10), 8)});
    // Both directions are compared, because a rule that treats missing as empty could easily look
    // at one side alone.
    EXPECT_NE(withoutCidrs, withCidr);
    EXPECT_NE(withCidr, withoutCidrs);

    EXPECT_NE(Technology("ferrowave", "h"), Technology("ferrowave", "h", std::vector<TechnologyIp>{}));
    EXPECT_NE(ServerBundle(1, {}, "a"), ServerBundle(1, {}, "b"));
    // Nested bundles are compared by content: two separately built lists with bundle 2 are equal,
    // while 2 against 3 is not.
    EXPECT_EQ(ServerBundle(1, {}, "a", {}, {}, {}, std::vector<ServerBundle>{ServerBundle(2)}),
              ServerBundle(1, {}, "a", {}, {}, {}, std::vector<ServerBundle>{ServerBundle(2)}));
    EXPECT_NE(ServerBundle(1, {}, "a", {}, {}, {}, std::vector<ServerBundle>{ServerBundle(2)}),
              ServerBundle(1, {}, "a", {}, {}, {}, std::vector<ServerBundle>{ServerBundle(3)}));
    // An absent flag differs from false, and the same goes for the service flag below.
    EXPECT_NE(ServerBundle(1, {}, {}, {}, false), ServerBundle(1));

    EXPECT_NE(UserService(1, {}, std::nullopt), UserService(1, {}, false));
    EXPECT_EQ(UserService(1, {}, {}, Service(5, {}, "VPN", "vpn")), UserService(1, {}, {}, Service(5, {}, "VPN", "vpn")));
    EXPECT_NE(IPInsight("1.2.3.4", {}, {}, {}, {}, {}, {}, 1.0), IPInsight("1.2.3.4", {}, {}, {}, {}, {}, {}, 2.0));
    // Coordinates follow the floating-point rule that NaN equals nothing, so a location with NaN
    // differs from another one built the same way.
    EXPECT_NE(Location(std::nan("")), Location(std::nan("")));
    EXPECT_EQ(*decodeJSON<User>("{}"), *decodeJSON<User>("{}"));
}

TEST(ModelDerivedValues, CidrTextsAndTunnelCidrFlags) {
    struct Case { TunnelCidr cidr; const char* text; };
    const Case cases[] = {
        {TunnelCidr(TunnelCidrAddress(10, 0, 0, 0), 8), "10.0.0.0/8"},
        {TunnelCidr(std::nullopt, 8), "<undefined>/8"},
        {TunnelCidr(TunnelCidrAddress(10, 0, 0, 0)), "10.0.0.0/0"},
        {TunnelCidr(TunnelCidrAddress(192, 168, std::nullopt, 7), 32), "192.168.0.7/32"},
        {TunnelCidr(TunnelCidrAddress(300, 0, 0, 1), 40), "300.0.0.1/40"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.cidr.cidrString(), c.text);

    auto cidrIp = TechnologyIp(1, {}, {}, {}, {}, {}, {}, std::vector<TunnelCidr>{TunnelCidr(TunnelCidrAddress(10), 8)});
    // The entry without CIDRs comes first, so the check has to look past it; one IP with a CIDR is
    // enough.
    auto split = Technology("ferrowave", {}, std::vector<TechnologyIp>{TechnologyIp(2), cidrIp});
    EXPECT_TRUE(split.hasTunnelCidrs());
    EXPECT_FALSE(Technology("ferrowave").hasTunnelCidrs());
    EXPECT_TRUE(ServerBundle(1, {}, {}, {}, {}, std::vector<Technology>{split}).hasTunnelCidrs());
    EXPECT_FALSE(ServerBundle(1).hasTunnelCidrs());
    ServerBundle parent(1, {}, {}, {}, {}, std::vector<Technology>{}, std::vector<ServerBundle>{
        ServerBundle(2, {}, {}, {}, {}, std::vector<Technology>{split})});
    // The child bundle has CIDRs but the parent's own technologies are empty, so the answer is
    // false. The flag doesn't look into nested bundles, and a caller who cares about them must ask
    // each one.
    EXPECT_FALSE(parent.hasTunnelCidrs());
}

TEST(ServerProtocols, RawValuesAndTunnelKinds) {
    struct Case { ServerProtocol protocol; const char* raw; bool vpn; };
    // The two proxy protocols are the ones that don't count as VPN protocols.
    const Case cases[] = {
        {ServerProtocol::ikev2, "ikev2_ipsec", true},       {ServerProtocol::tcp, "openvpn_tcp", true},
        {ServerProtocol::udp, "openvpn_udp", true},         {ServerProtocol::ferrowave, "ferrowave", true},
        {ServerProtocol::proxy, "proxy_ssl", false},        {ServerProtocol::proxyThreatBlock, "proxy_ssl_threatblock", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rawValue(c.protocol), c.raw);
        // The mapping is checked in both directions, so the raw value of a protocol must lead back
        // to that same protocol.
        EXPECT_EQ(serverProtocolFromRawValue(c.raw), c.protocol);
        EXPECT_EQ(isVPNProtocol(c.protocol), c.vpn);
    }
    // Matching is exact: upper case or a trailing space finds nothing, and an unknown value gives
    // an empty result instead of a default protocol.
    for (const char* unknown : {"OPENVPN_UDP", "automatic", "", "openvpn_udp "}) {
        EXPECT_FALSE(serverProtocolFromRawValue(unknown)) << unknown;
    }
}

TEST(TokensCoding, RenewTokenKeyAndAbsentFieldsLeftOut) {
    auto tokens = decodeJSON<Tokens>(R"({"token":"access","renew_token":"renew"})");
    ASSERT_TRUE(tokens);
    EXPECT_FALSE(tokens->userId);
    EXPECT_EQ(tokens->refreshToken, "renew");
    // The missing user id is left out of the encoded object, not written as null.
    EXPECT_EQ(tokens->encode(), json({{"token", "access"}, {"renew_token", "renew"}}));
    EXPECT_EQ(Tokens(12, "a", "r").encode(), json({{"user_id", 12}, {"token", "a"}, {"renew_token", "r"}}));
    // Tokens without any field still encode to an empty object, which nlohmann::json treats as
    // different from null.
    EXPECT_EQ(Tokens().encode(), json::object());
    // The renew token is never read from the summary's "refresh_token".
    EXPECT_FALSE(decodeJSON<Tokens>(R"({"refresh_token":"r"})")->refreshToken);
    // Encoding to text and decoding again must give back equal tokens, so both directions have to
    // use the same key names.
    EXPECT_EQ(*decodeJSON<Tokens>(Tokens(1, "a", "r").encode().dump()), Tokens(1, "a", "r"));
}

TEST(ModelDecoding, IPInsightAndCredentialsPartialObjects) {
    auto insight = decodeJSON<IPInsight>(R"({"ip":"1.2.3.4","protected":false})");
    ASSERT_TRUE(insight);
    // The comparison also proves that members missing from the JSON stay empty and get no default.
    EXPECT_EQ(*insight, IPInsight("1.2.3.4", {}, {}, {}, {}, false));
    auto credentials = decodeJSON<UserServicesCredentials>(R"({"password":"p"})");
    // A password without a username is a valid result, so code that needs both must check each
    // field itself.
    ASSERT_TRUE(credentials);
    EXPECT_FALSE(credentials->username);
    EXPECT_EQ(credentials->password, "p");
}
