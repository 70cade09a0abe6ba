#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace openvpnhelper {

// A real-time state line of OpenVPN's management interface:
// ">STATE:time,STATE,description,local tunnel address,remote address,...".
struct StateCommand {
    enum class State { unknown = 0, exiting = 1, reconnecting = 2, connected = 3 };
    static constexpr const char* pattern = R"(>STATE:(\d*),([^,]+),([^,]*),([\d\.]*),([\d\.]*).*$)";

    std::string time;
    State state = State::unknown;
    std::string description;
    std::string localIp;
    std::string remoteIp;

    static std::optional<StateCommand> parse(const std::string& line);
};

std::string toString(StateCommand::State state);

// A password request: ">PASSWORD:Need 'Auth' username/password" or
// ">PASSWORD:Verification Failed: 'Auth'"; other requests give nothing.
struct PasswordCommand {
    enum class PasswordState { waitingForAuthData = 0, authError = 1 };
    static constexpr const char* pattern = R"(>PASSWORD:([\w\s\S]+)$)";

    PasswordState state = PasswordState::authError;

    static std::optional<PasswordCommand> parse(const std::string& line);
};

// A traffic line ">BYTECOUNT:in,out"; a value beyond 64 bits reads as 0.
struct ByteCountCommand {
    static constexpr const char* pattern = R"(>BYTECOUNT:([\d]+),([\d]+)$)";

    std::int64_t bytesIn = 0;
    std::int64_t bytesOut = 0;

    static std::optional<ByteCountCommand> parse(const std::string& line);
};

// The lines the client sends: each ends in CR LF.
struct ManagementLines {
    static std::vector<std::string> sessionStart(); // "state on", "bytecount 1"
    static std::vector<std::string> holdAnswer();   // sessionStart() and "hold release"
    // "username 'Auth' \"...\"" with backslashes doubled, then quotes escaped.
    static std::string username(const std::string& username);
    static std::string password(const std::string& password);
    static std::string escape(const std::string& value);
};

} // namespace openvpnhelper
