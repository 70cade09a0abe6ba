#pragma once

#include "platform/concurrency/Clock.h"
#include "platform/text/DateFormatter.h"
#include "platform/concurrency/DispatchGroup.h"
#include "platform/concurrency/DispatchQueue.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora {

// The formatter of the service's HTTP dates ("E, dd MMM yyyy HH:mm:ss zzz", en_US_POSIX,
// GMT); safe to share between threads.
platform::DateFormatter& httpDateFormatter();

// SHA-256 (FIPS 180-4) of the bytes.
std::array<uint8_t, 32> sha256Digest(std::span<const uint8_t> bytes);
std::array<uint8_t, 32> sha256Digest(std::string_view bytes);

// Schedules the block on the queue at the date (as soon as possible for a past date) and
// returns the item so that the caller can cancel it; nothing without a date.
platform::WorkItemPtr scheduleWorkItemAtDate(const std::optional<platform::WallTime>& date,
                                             std::function<void()> block, const platform::QueuePtr& queue);

// The serial queue labelled "com.quillon.macos.crewvane" and its group, shared by the
// IKEv2 tunnel code.
const platform::QueuePtr& sharedWorkQueue();
platform::DispatchGroup& sharedDispatchGroup();

// Encodes the value as JSON and gives it when it is an object. A failure to encode is
// logged at debug level and gives nothing, as does any other kind of value.
std::optional<nlohmann::json> jsonDictionary(const std::function<nlohmann::json()>& encode);

template <typename T>
std::optional<nlohmann::json> toJSONDictionary(const T& value) {
    return jsonDictionary([&value] { return nlohmann::json(value); });
}

} // namespace velmora
