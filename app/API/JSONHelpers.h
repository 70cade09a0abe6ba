#pragma once

#include <nlohmann/json.hpp>

#include <any>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora {

// JSON text to values and back.
class ObjectDecoder {
public:
    class DecodeError : public std::runtime_error {
    public:
        enum class Case { cantConvertToData, cantDecode, invalidJSON, empty };
        DecodeError(Case kind, std::string description) : std::runtime_error(std::move(description)), kind_(kind) {}
        Case kind() const { return kind_; }

    private:
        Case kind_;
    };

    ObjectDecoder() = delete;

    // Any JSON value, a bare number or text included. Throws DecodeError::empty without a
    // text, and the parser's own error for text that is not JSON.
    static nlohmann::json jsonObject(const std::optional<std::string>& string);
    // Pretty-printed JSON of an array or object. Throws empty without a value, invalidJSON
    // for any other kind of value.
    static std::string jsonData(const std::optional<nlohmann::json>& value);
};

// The null marker among AnyDecodable values.
struct JSONNull {
    bool operator==(const JSONNull&) const = default;
};

// A JSON value of any shape, read as the first of: null (JSONNull), flag, signed integer,
// unsigned integer, floating-point number, text, array (std::vector<std::any>), object
// (std::map<std::string, std::any>).
class AnyDecodable {
public:
    // An absent value stores the empty placeholder.
    explicit AnyDecodable(std::optional<std::any> value = std::nullopt);
    static AnyDecodable decode(const nlohmann::json& json);

    std::any value;
};

// "HH:MM:SS" of a whole number of seconds (the fraction dropped); hours may exceed 99.
std::string durationText(double seconds);
// Two lower-case hex digits per byte.
std::string hexString(std::span<const std::uint8_t> bytes);
// HMAC-SHA-256 of the message's UTF-8 bytes under the key's, as 64 lower-case hex digits.
std::string hmacSHA256Hex(const std::string& key, const std::string& message);

} // namespace velmora
