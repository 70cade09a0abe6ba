#include "Core/SharedHelpers.h"

#include "Core/Logger/LogFactory.h"

#include "platform/base/Crypto.h"

namespace velmora {

platform::DateFormatter& httpDateFormatter() {
    static auto* formatter = platform::DateFormatter::makeHTTPDateFormatter().release();
    return *formatter;
}

std::array<uint8_t, 32> sha256Digest(std::span<const uint8_t> bytes) { return platform::Crypto::sha256(bytes); }

std::array<uint8_t, 32> sha256Digest(std::string_view bytes) { return platform::Crypto::sha256(bytes); }

platform::WorkItemPtr scheduleWorkItemAtDate(const std::optional<platform::WallTime>& date,
                                             std::function<void()> block, const platform::QueuePtr& queue) {
    if (!date || !queue) return nullptr;
    auto item = platform::DispatchWorkItem::make(std::move(block));
    auto delay = std::chrono::duration_cast<platform::Duration>(*date - platform::Clock::shared()->now());
    if (delay < platform::Duration::zero()) delay = platform::Duration::zero();
    queue->asyncAfter(delay, item);
    return item;
}

const platform::QueuePtr& sharedWorkQueue() {
    static const auto* queue = new platform::QueuePtr(platform::DispatchQueue::makeSerial("com.quillon.macos.crewvane"));
    return *queue;
}

platform::DispatchGroup& sharedDispatchGroup() {
    static auto* group = new platform::DispatchGroup();
    return *group;
}

std::optional<nlohmann::json> jsonDictionary(const std::function<nlohmann::json()>& encode) {
    nlohmann::json value;
    try {
        value = encode();
        (void)value.dump();  // what cannot be written as JSON text (broken UTF-8) fails here
    } catch (const std::exception& e) {
        LogFactory::sharedLogger()->debug(std::string("`toJSONDictionary` Caught error: ") + e.what());
        return std::nullopt;
    }
    if (!value.is_object()) return std::nullopt;
    return value;
}

} // namespace velmora
