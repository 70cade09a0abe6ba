/*
 * Decodes a push payload in stages: parse the text, let only an object or array through, then read
 * the fixed shape field by field. The helpers throw at the first required field that is missing,
 * null or of the wrong type, and decode() turns those errors into cantDecode. No partly filled
 * notification is returned, so one bad field rejects the whole message. The event and the
 * notification may be left out, but when present each must be complete.
 */
#include "Sync/MQTTNotification.h"

#include "ClientAPISDK/JSONDecoding.h"

#include <cctype>

namespace velmora {

namespace {

using DecodeError = ObjectDecoder::DecodeError;
using clientapi::DecodingError;
namespace dec = clientapi::decoding;

// Nesting beyond this is refused while parsing: serialising and decoding recurse.
constexpr int maximumDepth = 256;

// The reference points into the given object, so it is valid only while that document lives
// unchanged. The value returned is never null, but its type is left for the caller to check.
const nlohmann::json& member(const nlohmann::json& object, const char* key) {
    dec::requireObject(object);
    auto found = object.find(key);
    if (found == object.end()) throw DecodingError(std::string("keyNotFound: \"") + key + "\"");
    if (found->is_null()) throw DecodingError(std::string("valueNotFound: \"") + key + "\" is null");
    return *found;
}

std::string requiredText(const nlohmann::json& object, const char* key) {
    const auto& value = member(object, key);
    if (!value.is_string()) throw DecodingError(std::string("typeMismatch: \"") + key + "\" is not a string");
    return value.get<std::string>();
}

// An optional member: absent when missing or null.
const nlohmann::json* optionalMember(const nlohmann::json& object, const char* key) {
    dec::requireObject(object);
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

// The cast matters because isxdigit is undefined for negative values, and the characters after a
// percent sign come here before the loop has checked them.
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// What a URL parser accepts as a URL reference: non-empty printable ASCII without the
// characters URLs never carry unescaped, and only complete percent escapes.
bool parsesAsURL(const std::string& text) {
    if (text.empty()) return false;
    static const std::string forbidden = " \"<>\\^`{|}";
    size_t hashes = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Bytes from 0x7F up are refused, so a URL with raw UTF-8 letters must arrive
        // percent-encoded.
        if (c <= 0x20 || c >= 0x7F || forbidden.find(static_cast<char>(c)) != std::string::npos) return false;
        if (c == '#' && ++hashes > 1) return false;
        // Both digits must lie inside the text. In "a%2F" the sign is at index 1 and 1 + 2 is
        // below the length 4, so it passes; in "a%2" 1 + 2 equals the length 3, so it fails before
        // any digit is read.
        if (c == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))) return false;
    }
    return true;
}

MQTTNotification::Message::Data::Event decodeEvent(const nlohmann::json& json) {
    dec::requireObject(json);
    MQTTNotification::Message::Data::Event event;
    event.type = requiredText(json, "type");
    const auto& attributes = member(json, "attributes");
    if (!attributes.is_object()) throw DecodingError("typeMismatch: \"attributes\" is not an object");
    // An empty attributes object is valid and values may differ in kind; disablesDSP later checks
    // the types it needs.
    for (const auto& [key, value] : attributes.items()) event.attributes.emplace(key, AnyDecodable::decode(value).value);
    return event;
}

MQTTNotification::Message::Data decodeData(const nlohmann::json& json) {
    dec::requireObject(json);
    MQTTNotification::Message::Data data;
    if (const auto* event = optionalMember(json, "event")) data.event = decodeEvent(*event);
    const auto& metadata = member(json, "metadata");
    dec::requireObject(metadata);
    const auto& acked = member(metadata, "acked");
    if (!acked.is_boolean()) throw DecodingError("typeMismatch: \"acked\" is not a boolean");
    data.metadata.acked = acked.get<bool>();
    data.metadata.messageID = requiredText(metadata, "message_id");
    data.metadata.targetUID = requiredText(metadata, "target_uid");
    return data;
}

MQTTNotification::Message::Notification decodeNotification(const nlohmann::json& json) {
    dec::requireObject(json);
    MQTTNotification::Message::Notification notification;
    notification.title = requiredText(json, "title");
    notification.body = requiredText(json, "body");
    // The array is required but may be empty. One action with a bad URL rejects the whole message.
    const auto& actions = member(json, "actions");
    if (!actions.is_array()) throw DecodingError("typeMismatch: \"actions\" is not an array");
    for (const auto& entry : actions) {
        dec::requireObject(entry);
        MQTTNotification::Message::Notification::Action action;
        action.name = requiredText(entry, "name");
        action.url = requiredText(entry, "url");
        if (!parsesAsURL(action.url)) throw DecodingError("dataCorrupted: \"url\" is not a valid URL");
        notification.actions.push_back(std::move(action));
    }
    return notification;
}

} // namespace

MQTTNotification MQTTNotification::decode(const std::optional<std::string>& text) {
    if (!text) throw DecodeError(DecodeError::Case::empty, "Empty object");
    // Step 1: any JSON value, fragments included.
    nlohmann::json parsed;
    try {
        // Throwing from the callback ends the parse at once, so deeper levels are not built.
        // Returning true keeps the value; false would make the parser discard it.
        parsed = nlohmann::json::parse(*text, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            if (depth > maximumDepth) throw DecodeError(DecodeError::Case::invalidJSON, "Invalid JSON format: nested too deeply");
            return true;
        });
    } catch (const nlohmann::json::exception& error) {
        throw DecodeError(DecodeError::Case::invalidJSON, std::string("Invalid JSON format: ") + error.what());
    }
    // Step 2: only an object or array goes on.
    std::string data = ObjectDecoder::jsonData(parsed);
    // Step 3: the strict typed decode.
    try {
        // The object-or-array check above stands outside this try block, so its error keeps its
        // own case and is not rewrapped as cantDecode.
        auto json = nlohmann::json::parse(data);
        MQTTNotification notification;
        const auto& message = member(json, "message");
        dec::requireObject(message);
        notification.message.data = decodeData(member(message, "data"));
        if (const auto* pushed = optionalMember(message, "notification")) notification.message.notification = decodeNotification(*pushed);
        return notification;
    } catch (const DecodeError& error) {
        throw DecodeError(DecodeError::Case::cantDecode, std::string("Can't decode string to object: ") + error.what());
    } catch (const std::exception& error) {
        throw DecodeError(DecodeError::Case::cantDecode, std::string("Can't decode string to object: ") + error.what());
    }
}

} // namespace velmora
