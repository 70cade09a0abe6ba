#include "Sync/AckMessage.h"

#include <nlohmann/json.hpp>

namespace velmora {

std::string AckMessage::Payload::rawValue(TrackType type) {
    switch (type) {
    case TrackType::clicked: return "clicked";
    case TrackType::cleared: return "cleared";
    case TrackType::disabled: return "disabled";
    }
    return "clicked";
}

std::string AckMessage::Payload::encode() const {
    nlohmann::json object = nlohmann::json::object();
    object["message_id"] = messageID;
    if (trackType) object["track_type"] = rawValue(*trackType);
    // Text that is not UTF-8 cannot be written as JSON: dump throws, and the caller logs it.
    return object.dump();
}

} // namespace velmora
