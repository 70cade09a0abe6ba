#include "OpenVPNHelperSDK/ManagementCommands.h"

#include <charconv>
#include <map>
#include <regex>

namespace openvpnhelper {

namespace {
// The substrings of the first match over the whole line: the match, then each group.
std::optional<std::vector<std::string>> captures(const char* pattern, const std::string& line) {
    // Real notification lines are short; a long one is nobody's notification, and the
    // regular-expression engine must not be fed an unbounded line.
    if (line.size() > 4096) return std::nullopt;
    static thread_local std::map<const char*, std::regex> compiled;
    auto it = compiled.find(pattern);
    if (it == compiled.end()) {
        try {
            it = compiled.emplace(pattern, std::regex(pattern, std::regex::ECMAScript | std::regex::icase)).first;
        } catch (const std::regex_error&) {
            return std::nullopt;
        }
    }
    std::smatch m;
    if (!std::regex_search(line, m, it->second)) return std::nullopt;
    std::vector<std::string> out;
    for (std::size_t i = 0; i < m.size(); ++i) out.push_back(m[i].matched ? m[i].str() : std::string());
    return out;
}

std::int64_t toInt64(const std::string& text) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}
} // namespace

std::optional<StateCommand> StateCommand::parse(const std::string& line) {
    auto c = captures(pattern, line);
    if (!c || c->size() < 6) return std::nullopt;
    StateCommand s;
    s.time = (*c)[1];
    const std::string& word = (*c)[2];
    if (word == "EXITING") s.state = State::exiting;
    else if (word == "RECONNECTING") s.state = State::reconnecting;
    else if (word == "CONNECTED") s.state = State::connected;
    else s.state = State::unknown;
    s.description = (*c)[3];
    s.localIp = (*c)[4];
    s.remoteIp = (*c)[5];
    return s;
}

std::string toString(StateCommand::State state) {
    switch (state) {
    case StateCommand::State::unknown: return "unknown";
    case StateCommand::State::exiting: return "exiting";
    case StateCommand::State::reconnecting: return "reconnecting";
    case StateCommand::State::connected: return "connected";
    }
    return "unknown";
}

std::optional<PasswordCommand> PasswordCommand::parse(const std::string& line) {
    auto c = captures(pattern, line);
    if (!c) return std::nullopt;
    const std::string& whole = (*c)[0];
    PasswordCommand p;
    if (whole.find("Verification Failed: 'Auth'") != std::string::npos) {
        p.state = PasswordState::authError;
    } else if (whole.find("Need 'Auth' username/password") != std::string::npos) {
        p.state = PasswordState::waitingForAuthData;
    } else {
        return std::nullopt;
    }
    return p;
}

std::optional<ByteCountCommand> ByteCountCommand::parse(const std::string& line) {
    auto c = captures(pattern, line);
    if (!c) return std::nullopt;
    ByteCountCommand b;
    b.bytesIn = c->size() > 1 ? toInt64((*c)[1]) : 0;
    b.bytesOut = c->size() > 2 ? toInt64((*c)[2]) : 0;
    return b;
}

std::vector<std::string> ManagementLines::sessionStart() { return {"state on\r\n", "bytecount 1\r\n"}; }

std::vector<std::string> ManagementLines::holdAnswer() {
    auto lines = sessionStart();
    lines.push_back("hold release\r\n");
    return lines;
}

std::string ManagementLines::escape(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '\\') out += "\\\\";
        else out += c;
    }
    std::string quoted;
    for (char c : out) {
        if (c == '"') quoted += "\\\"";
        else quoted += c;
    }
    return quoted;
}

std::string ManagementLines::username(const std::string& username) {
    return "username 'Auth' \"" + escape(username) + "\"\r\n";
}

std::string ManagementLines::password(const std::string& password) {
    return "password 'Auth' \"" + escape(password) + "\"\r\n";
}

} // namespace openvpnhelper
