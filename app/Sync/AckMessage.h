#pragma once

#include <optional>
#include <string>

namespace velmora {

// The acknowledgement the client publishes for a push message.
struct AckMessage {
    enum class Topic { delivered, ack };
    static std::string rawValue(Topic topic) { return topic == Topic::delivered ? "delivered" : "ack"; }

    struct Payload {
        enum class TrackType { clicked, cleared, disabled };
        static std::string rawValue(TrackType type);

        std::string messageID;
        std::optional<TrackType> trackType;

        // Compact JSON: "message_id", and "track_type" only when set.
        std::string encode() const;
    };
};

} // namespace velmora
