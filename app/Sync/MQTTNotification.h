#pragma once

#include "API/JSONHelpers.h"

#include <any>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// A push message as the broker delivers it on a subscribed topic. Only the event's type
// and attributes and the metadata's message id are acted on; the rest must still be well
// formed for the message to count as decoded (and acknowledged).
struct MQTTNotification {
    struct Message {
        struct Data {
            struct Event {
                std::string type;
                // Each value as AnyDecodable reads it (JSONNull, bool, int64_t, uint64_t,
                // double, text, std::vector<std::any>, std::map<std::string, std::any>).
                std::map<std::string, std::any> attributes;
            };
            struct Metadata {
                bool acked = false;
                std::string messageID;
                std::string targetUID;
            };
            // Absent when the key is missing or null.
            std::optional<Event> event;
            Metadata metadata;
        };
        struct Notification {
            struct Action {
                std::string name;
                std::string url;
            };
            std::string title;
            std::string body;
            std::vector<Action> actions;
        };
        Data data;
        // Absent when the key is missing or null.
        std::optional<Notification> notification;
    };

    Message message;

    // The event type, when the message carries an event.
    std::optional<std::string> eventType() const {
        if (!message.data.event) return std::nullopt;
        return message.data.event->type;
    }

    // Parses the payload text (fragments allowed), re-serialises an object or array and
    // decodes it strictly. Throws ObjectDecoder::DecodeError: empty without a text,
    // invalidJSON for text that is not JSON or a top-level value that is neither an object
    // nor an array, cantDecode (holding the underlying error's text) for a document of the
    // wrong shape. Documents nested deeper than 256 levels count as not JSON.
    static MQTTNotification decode(const std::optional<std::string>& text);
};

} // namespace velmora
