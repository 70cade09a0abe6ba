#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace platform {

class ViciError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// strongSwan's vici message format. A message is an ordered tree: an object is a
// section, a string a key with its value, an array of strings a list.
class ViciMessage {
public:
    using Tree = nlohmann::ordered_json;

    enum class PacketType : uint8_t {
        cmdRequest = 0,
        cmdResponse = 1,
        cmdUnknown = 2,
        eventRegister = 3,
        eventUnregister = 4,
        eventConfirm = 5,
        eventUnknown = 6,
        event = 7,
    };

    // Throws ViciError for names or values longer than the format allows, or other JSON types.
    static std::string encode(const Tree& message);
    // Throws ViciError for malformed input (unbalanced sections, truncated elements).
    static Tree decode(const std::string& bytes);
    // A whole packet: u32 big-endian length, type, optional name, message.
    static std::string packet(PacketType type, const std::string& name, const Tree& message);
};

} // namespace platform
