#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform {

// One message of the local IPC link: a request that waits for a reply (method and id),
// a one-way message (method, no id), or a reply (the id of the request it answers).
// On the wire each message is a frame: a 4-byte big-endian length, then that many
// bytes of JSON: {"method": "...", "id": 7, "params": {...}} or {"reply": 7, "params": {...}}.
struct IpcMessage {
    std::string method;
    std::optional<std::uint64_t> id;
    bool isReply = false;
    nlohmann::json params = nlohmann::json::object();

    // The deepest nesting of objects and arrays a body may have, the outer object
    // included; deeper bodies are refused while they are parsed.
    static constexpr std::size_t maxNestingDepth = 64;

    static IpcMessage oneWay(std::string method, nlohmann::json params);
    static IpcMessage request(std::string method, std::uint64_t id, nlohmann::json params);
    static IpcMessage reply(std::uint64_t id, nlohmann::json params);

    // The JSON body (no length prefix).
    std::string body() const;
    // The whole frame: length prefix and body.
    std::string frame() const;
    // Parses one body; nullopt with a reason when it is not a well-formed message or
    // is nested deeper than maxNestingDepth.
    static std::optional<IpcMessage> parse(std::string_view body, std::string* error = nullptr);
};

} // namespace platform
