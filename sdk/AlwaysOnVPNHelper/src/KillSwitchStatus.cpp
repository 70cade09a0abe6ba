/*
 * Converts a kill switch status between JSON and a typed value and renders it as short text. Input
 * that does not fit becomes unknown instead of an error, and unknown is written as an empty
 * object, which reads as unknown again.
 */
#include "AlwaysOnVPNHelper/KillSwitchStatus.h"

#include <charconv>
#include <cmath>

namespace alwayson {

namespace {
// Numbers count by value, not by how they were sent: 1.0 is the integer 1, 1.5 is none.
std::optional<long long> integerValue(const nlohmann::json& value) {
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_float()) {
        double d = value.get<double>();
        // The bound keeps the cast within the range of long long, which ends near 9.22e18; a
        // conversion beyond it would be undefined.
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.0e18) return static_cast<long long>(d);
    }
    return std::nullopt;
}
} // namespace

KillSwitchStatus KillSwitchStatus::fromDictionary(const nlohmann::json& dictionary) {
    if (!dictionary.is_object()) return unknown();
    auto it = dictionary.find("status");
    if (it == dictionary.end()) return unknown();
    auto status = integerValue(*it);
    if (!status) return unknown();
    switch (*status) {
    case 0: return off();
    case 1: return on();
    case 2: {
        // A pause without a numeric timeLeft is still a pause: {"status": 2, "timeLeft": "5"}
        // gives pause(0).
        auto left = dictionary.find("timeLeft");
        if (left != dictionary.end() && left->is_number()) return pause(left->get<double>());
        return pause(0);
    }
    default: return unknown();
    }
}

nlohmann::json KillSwitchStatus::dictionary() const {
    switch (kind_) {
    case Case::off: return {{"status", 0}};
    case Case::on: return {{"status", 1}};
    case Case::pause: return {{"status", 2}, {"timeLeft", timeLeft_}};
    case Case::unknown: break;
    }
    return nlohmann::json::object();
}

std::string KillSwitchStatus::description() const {
    switch (kind_) {
    case Case::off: return "OFF";
    case Case::on: return "ON";
    case Case::pause: return "PAUSE: " + shortestDecimal(timeLeft_);
    case Case::unknown: break;
    }
    return "UNKNOWN";
}

std::string shortestDecimal(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // to_chars() writes 30.0 as "30", which becomes "30.0" here; "0.5" and "1e+20" already show
    // that they are not integers.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

} // namespace alwayson
