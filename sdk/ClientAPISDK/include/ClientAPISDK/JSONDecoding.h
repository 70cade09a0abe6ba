#pragma once

#include "ClientAPISDK/ResponseDateFormatter.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace clientapi {

// Raw response bytes. Kept apart from decoded text by name only; a Request<Data> is
// handed the body unchanged, never parsed.
using Data = std::string;

// A value of the wrong JSON type somewhere in a response. Models throw it from their
// decoding constructors; decodeJSON turns it into an absent result.
class DecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace decoding {

// Nested models deeper than this fail to decode instead of exhausting the stack.
inline constexpr int maxDepth = 256;

template <typename T> struct IsVector : std::false_type {};
template <typename T, typename A> struct IsVector<std::vector<T, A>> : std::true_type {};

// Counts how deep the current decode has nested; throws past maxDepth.
class DepthGuard {
public:
    DepthGuard();
    ~DepthGuard();
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

std::int64_t integer(const nlohmann::json& value);
double floating(const nlohmann::json& value);
std::string text(const nlohmann::json& value);
bool flag(const nlohmann::json& value);
platform::WallTime date(const nlohmann::json& value);
void requireObject(const nlohmann::json& value);

// One value of type T, strictly: a whole number for integers, any number for floating
// point, a string for text, true/false for flags, a formatted date text for instants,
// an array for lists and an object for models (decoded by T's decoding constructor).
template <typename T>
T value(const nlohmann::json& json) {
    if constexpr (std::is_same_v<T, std::int64_t>) {
        return integer(json);
    } else if constexpr (std::is_same_v<T, double>) {
        return floating(json);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return text(json);
    } else if constexpr (std::is_same_v<T, bool>) {
        return flag(json);
    } else if constexpr (std::is_same_v<T, platform::WallTime>) {
        return date(json);
    } else if constexpr (IsVector<T>::value) {
        if (!json.is_array()) throw DecodingError("expected an array");
        DepthGuard guard;
        T list;
        list.reserve(json.size());
        for (const auto& element : json) list.push_back(value<typename T::value_type>(element));
        return list;
    } else {
        requireObject(json);
        DepthGuard guard;
        return T(json);
    }
}

// The member under key: absent when the key is missing or holds null, else value<T>.
template <typename T>
std::optional<T> field(const nlohmann::json& object, const char* key) {
    requireObject(object);
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    return value<T>(*found);
}

// Writes the member only when present.
template <typename T>
void encodeField(nlohmann::json& object, const char* key, const std::optional<T>& field) {
    if (field) object[key] = *field;
}

} // namespace decoding

// Parses the bytes as JSON and decodes T from them. Anything that is not JSON, or any
// value of the wrong type anywhere in it, gives nothing.
template <typename T>
std::optional<T> decodeJSON(std::string_view bytes) {
    auto json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    try {
        return decoding::value<T>(json);
    } catch (const DecodingError&) {
        return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

} // namespace clientapi
