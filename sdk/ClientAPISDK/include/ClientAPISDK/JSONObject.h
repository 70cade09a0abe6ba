#pragma once

#include <concepts>

#include <nlohmann/json.hpp>

namespace clientapi {

// The models' decoding constructors take exactly a JSON value. They are templates over
// this concept so that a memberwise call such as ServerBundle(1) never competes with
// nlohmann::json's implicit construction from a number or a text.
template <typename J>
concept JSONValue = std::same_as<J, nlohmann::json>;

struct DecodeTag {
    explicit DecodeTag() = default;
};

} // namespace clientapi
