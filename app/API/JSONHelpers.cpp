#include "API/JSONHelpers.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velmora {

using DecodeError = ObjectDecoder::DecodeError;

nlohmann::json ObjectDecoder::jsonObject(const std::optional<std::string>& string) {
    if (!string) throw DecodeError(DecodeError::Case::empty, "Empty object");
    return nlohmann::json::parse(*string);
}

std::string ObjectDecoder::jsonData(const std::optional<nlohmann::json>& value) {
    if (!value) throw DecodeError(DecodeError::Case::empty, "Empty object");
    if (!value->is_object() && !value->is_array()) throw DecodeError(DecodeError::Case::invalidJSON, "Invalid JSON format");
    try {
        return value->dump(2);
    } catch (const nlohmann::json::exception&) {
        throw DecodeError(DecodeError::Case::cantConvertToData, "Can't convert to data: " + value->dump(-1, ' ', false,
                                                                    nlohmann::json::error_handler_t::replace));
    }
}

AnyDecodable::AnyDecodable(std::optional<std::any> value_) : value(value_ ? std::move(*value_) : std::any()) {}

AnyDecodable AnyDecodable::decode(const nlohmann::json& json) {
    switch (json.type()) {
    case nlohmann::json::value_t::null: return AnyDecodable(std::any(JSONNull{}));
    case nlohmann::json::value_t::boolean: return AnyDecodable(std::any(json.get<bool>()));
    case nlohmann::json::value_t::number_integer: return AnyDecodable(std::any(json.get<std::int64_t>()));
    case nlohmann::json::value_t::number_unsigned: {
        auto value = json.get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(INT64_MAX)) return AnyDecodable(std::any(static_cast<std::int64_t>(value)));
        return AnyDecodable(std::any(value));
    }
    case nlohmann::json::value_t::number_float: return AnyDecodable(std::any(json.get<double>()));
    case nlohmann::json::value_t::string: return AnyDecodable(std::any(json.get<std::string>()));
    case nlohmann::json::value_t::array: {
        std::vector<std::any> values;
        for (const auto& element : json) values.push_back(decode(element).value);
        return AnyDecodable(std::any(std::move(values)));
    }
    case nlohmann::json::value_t::object: {
        std::map<std::string, std::any> values;
        for (const auto& [key, element] : json.items()) values[key] = decode(element).value;
        return AnyDecodable(std::any(std::move(values)));
    }
    default:
        throw DecodeError(DecodeError::Case::cantDecode,
                          "Can't decode string to object: AnyDecodable value cannot be decoded");
    }
}

std::string durationText(double seconds) {
    // A count that ran past zero, or no number at all, shows as nothing left.
    if (!std::isfinite(seconds) || seconds < 0) return "00:00:00";
    seconds = std::min(seconds, 1e15);  // keeps the conversion below defined
    auto whole = static_cast<long long>(std::trunc(seconds));
    long long hours = whole / 3600;
    long long minutes = whole / 60 - hours * 60;
    long long rest = whole % 60;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", hours, minutes, rest);
    return buffer;
}

std::string hexString(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto byte : bytes) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0F]);
    }
    return out;
}

std::string hmacSHA256Hex(const std::string& key, const std::string& message) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), digest, &length);
    return hexString(std::span<const std::uint8_t>(digest, length));
}

} // namespace velmora
