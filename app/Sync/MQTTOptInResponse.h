#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

// The broker access the opt-in request returns. Host and port come from "endpoint": the
// URL's host and its explicit port only (a scheme's default port does not count, nor a
// port outside 1-65535). The password is handed to the connection and never stored.
class MQTTOptInResponse {
public:
    MQTTOptInResponse() = default;
    // Throws clientapi::DecodingError when "endpoint", "username" or "password" holds
    // anything but a text or null.
    explicit MQTTOptInResponse(const nlohmann::json& object);

    std::optional<std::string> endpoint;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> username;
    std::optional<std::string> password;

    // Host, port, user name and password all present (empty texts count as present).
    bool isComplete() const { return host && port && username && password; }

    // The explicit host and port of a URL, by libcurl's parser; none when it is no URL.
    static void splitEndpoint(const std::string& url, std::optional<std::string>& host, std::optional<std::uint16_t>& port);
};

} // namespace velmora
