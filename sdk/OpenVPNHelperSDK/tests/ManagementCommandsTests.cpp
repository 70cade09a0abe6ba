/*
 * Checks the text protocol of the OpenVPN management interface in both directions. Incoming lines
 * are parsed into optional values, where an empty optional means the line is not one the parser
 * accepts, and outgoing answers are compared byte for byte with their line ends. The last test
 * covers the step before parsing, in which raw reads of arbitrary size are cut into whole lines.
 */
#include "OpenVPNHelperSDK/ManagementCommands.h"
#include "OpenVPNHelperSDK/ManagementLineBuffer.h"

#include <gtest/gtest.h>

using namespace openvpnhelper;

TEST(ManagementCommandsTest, StateLines) {
    using S = StateCommand::State;
    struct Case { const char* line; std::optional<S> state; const char* description; const char* local; const char* remote; };
    // After the prefix the fields are time, state name, description, local address and remote
    // address; later fields are ignored. An unrecognised name such as WAIT, or lower-case
    // "connected", still parses but gives unknown, while a time that is not a number refuses the
    // whole line. Text before the prefix is tolerated.
    const Case cases[] = {
        {">STATE:1797225344,CONNECTED,SUCCESS,10.8.0.6,203.0.113.5,1194,,", S::connected, "SUCCESS", "10.8.0.6", "203.0.113.5"},
        {">STATE:1797225349,CONNECTED,SUCCESS,10.231.10.2,10.231.7.1,1195,10.231.7.2,59622,fd31:231:10::1000", S::connected,
         "SUCCESS", "10.231.10.2", "10.231.7.1"},
        {">STATE:1,connected,SUCCESS,10.8.0.6,203.0.113.5,1194", S::unknown, "SUCCESS", "10.8.0.6", "203.0.113.5"},
        {">STATE:1797225398,RECONNECTING,connection-reset,,,,,", S::reconnecting, "connection-reset", "", ""},
        {">STATE:1797225348,EXITING,exit-with-notification,,,,,", S::exiting, "exit-with-notification", "", ""},
        {">STATE:1797225344,WAIT,,,,,,", S::unknown, "", "", ""},
        {"noise >STATE:1797225344,ASSIGN_IP,,10.231.8.2,,,,", S::unknown, "", "10.231.8.2", ""},
        {">STATE:x,CONNECTED,SUCCESS,1.2.3.4,5.6.7.8", std::nullopt, "", "", ""},
        {">STATE:", std::nullopt, "", "", ""},
        {">BYTECOUNT:1,2", std::nullopt, "", "", ""},
    };
    for (const auto& c : cases) {
        auto s = StateCommand::parse(c.line);
        // The assertion ends the test on a mismatch, so the dereferences below run only when both
        // optionals hold a value.
        ASSERT_EQ(s.has_value(), c.state.has_value()) << c.line;
        if (!s) continue;
        EXPECT_EQ(s->state, *c.state) << c.line;
        EXPECT_EQ(s->description, c.description) << c.line;
        EXPECT_EQ(s->localIp, c.local) << c.line;
        EXPECT_EQ(s->remoteIp, c.remote) << c.line;
    }
}

TEST(ManagementCommandsTest, PasswordAndByteCountLines) {
    using P = PasswordCommand::PasswordState;
    struct PCase { const char* line; std::optional<P> state; };
    // Only prompts about 'Auth' count: the request for a private key password gives no value, and
    // neither does a SUCCESS line that mentions 'Auth'.
    const PCase pcases[] = {
        {">PASSWORD:Need 'Auth' username/password", P::waitingForAuthData},
        {">PASSWORD:Verification Failed: 'Auth'", P::authError},
        {">PASSWORD:Need 'Private Key' password", std::nullopt},
        {">PASSWORD:", std::nullopt},
        {"SUCCESS: 'Auth' password entered, but not yet verified", std::nullopt},
    };
    for (const auto& c : pcases) {
        auto p = PasswordCommand::parse(c.line);
        ASSERT_EQ(p.has_value(), c.state.has_value()) << c.line;
        if (p) {
            EXPECT_EQ(p->state, *c.state) << c.line;
        }
    }
    struct BCase { const char* line; bool parses; std::int64_t in; std::int64_t out; };
    // A count too large for 64 bits becomes 0 without refusing the line, so the other count, 5, is
    // still delivered. A minus sign, a missing second count or trailing text refuses it.
    const BCase bcases[] = {
        {">BYTECOUNT:1024,2048", true, 1024, 2048},
        {">BYTECOUNT:0,0", true, 0, 0},
        {">BYTECOUNT:99999999999999999999999,5", true, 0, 5},
        {">BYTECOUNT:1024", false, 0, 0},
        {">BYTECOUNT:-1,2", false, 0, 0},
        {">BYTECOUNT:1,2 trailing", false, 0, 0},
    };
    for (const auto& c : bcases) {
        auto b = ByteCountCommand::parse(c.line);
        ASSERT_EQ(b.has_value(), c.parses) << c.line;
        if (!b) continue;
        EXPECT_EQ(b->bytesIn, c.in) << c.line;
        EXPECT_EQ(b->bytesOut, c.out) << c.line;
    }
    EXPECT_FALSE(StateCommand::parse(">STATE:" + std::string(100000, '1') + ",CONNECTED,,,"));
}

TEST(ManagementCommandsTest, AnswerLines) {
    // Order matters: state and byte count reports are switched on before the hold is released,
    // because OpenVPN starts connecting on release and early state changes would otherwise be
    // missed.
    EXPECT_EQ(ManagementLines::holdAnswer(), (std::vector<std::string>{"state on\r\n", "bytecount 1\r\n", "hold release\r\n"}));
    EXPECT_EQ(ManagementLines::username(R"(a"b\c)"), "username 'Auth' \"a\\\"b\\\\c\"\r\n");
    EXPECT_EQ(ManagementLines::password(""), "password 'Auth' \"\"\r\n");
    // Two characters become four, as backslash and quote each gain one backslash. Escaping quotes
    // first and backslashes in a second pass would double the new backslashes too.
    EXPECT_EQ(ManagementLines::escape(R"(\")"), R"(\\\")");
}

TEST(ManagementLineBufferTest, LinesSplitAcrossReadsAreJoined) {
    struct Case { std::vector<std::string> reads; std::vector<std::string> lines; };
    // A \r at the end of one read and a \n at the start of the next are a single line end, so no
    // empty line appears between HOLD and PASSWORD. Real blank lines are kept as empty strings.
    const Case cases[] = {
        {{">STATE:1,CONN", "ECTED,SUCCESS,1.2.3.4,5.6.7.8\r\n"}, {">STATE:1,CONNECTED,SUCCESS,1.2.3.4,5.6.7.8"}},
        {{">HOLD:x\r", "\n>PASSWORD:y\r\n"}, {">HOLD:x", ">PASSWORD:y"}},
        {{"a\r\nb\nc\rd"}, {"a", "b", "c", "d"}},
        {{">BYTECOUNT:1,2\r\n>BYTECOUNT:3,4\r\n"}, {">BYTECOUNT:1,2", ">BYTECOUNT:3,4"}},
        {{"\r\n\r\n"}, {"", ""}},
    };
    for (const auto& c : cases) {
        ManagementLineBuffer buffer;
        std::vector<std::string> got;
        for (const auto& r : c.reads) {
            for (auto& l : buffer.append(r)) got.push_back(l);
        }
        // Text without a line end, such as the final "d", is handed out only here.
        for (auto& l : buffer.finish()) got.push_back(l);
        EXPECT_EQ(got, c.lines);
    }
    ManagementLineBuffer small(8);
    // With a limit of 8, ten characters without a line end yield the first eight as a line at
    // once.
    EXPECT_EQ(small.append("0123456789"), (std::vector<std::string>{"01234567"}));
}
