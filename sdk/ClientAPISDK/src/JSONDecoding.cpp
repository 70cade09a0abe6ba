/*
 * Converts single JSON values to C++ types strictly: a value of the wrong kind raises
 * DecodingError instead of being coerced. DepthGuard counts the nesting on the current thread
 * while its instances are alive, which bounds recursive decoding.
 */
#include "ClientAPISDK/JSONDecoding.h"

#include <limits>

namespace clientapi::decoding {

namespace {
thread_local int currentDepth = 0;
}

DepthGuard::DepthGuard() {
    // The check throws before the increment. A constructor that throws gets no destructor call, so
    // the count stays balanced.
    if (currentDepth >= maxDepth) throw DecodingError("nested too deeply");
    ++currentDepth;
}

DepthGuard::~DepthGuard() { --currentDepth; }

std::int64_t integer(const nlohmann::json& value) {
    // The library reports unsigned numbers as integers too, so they are excluded here and get
    // their own range check below.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw DecodingError("integer out of range");
        }
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_float()) {
        // A whole number written with a fraction or exponent (3.0, 1e3) is still an integer.
        double d = value.get<double>();
        // The upper bound is strict because 2^63 is exact as a double but one more than int64 can
        // hold. 1e3 gives 1000, while 3.5 falls through to the throw.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
            return static_cast<std::int64_t>(d);
        }
    }
    throw DecodingError("expected an integer");
}

double floating(const nlohmann::json& value) {
    // Integers pass as well: 3 becomes 3.0.
    if (!value.is_number()) throw DecodingError("expected a number");
    return value.get<double>();
}

std::string text(const nlohmann::json& value) {
    if (!value.is_string()) throw DecodingError("expected a string");
    return value.get<std::string>();
}

bool flag(const nlohmann::json& value) {
    if (!value.is_boolean()) throw DecodingError("expected true or false");
    return value.get<bool>();
}

platform::WallTime date(const nlohmann::json& value) {
    if (!value.is_string()) throw DecodingError("expected a date text");
    auto parsed = ResponseDateFormatter::shared().date(value.get_ref<const std::string&>());
    if (!parsed) throw DecodingError("date does not match the response date format");
    return *parsed;
}

void requireObject(const nlohmann::json& value) {
    if (!value.is_object()) throw DecodingError("expected an object");
}

} // namespace clientapi::decoding
