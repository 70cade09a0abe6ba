// Arbitrary payloads through the push-message decoder and arbitrary bodies through the
// opt-in response decoder: none may crash; what decodes must hold what the client uses.
#include "Sync/AckMessage.h"
#include "Sync/MQTTDataUpdater.h"
#include "Sync/MQTTNotification.h"
#include "Sync/MQTTOptInResponse.h"

#include "ClientAPISDK/JSONDecoding.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        auto message = MQTTNotification::decode(text);
        if (auto type = message.eventType()) (void)MQTTDataUpdater::action(*type);
        (void)MQTTDataUpdater::disablesDSP(message);
        try {
            auto ack = nlohmann::json::parse(AckMessage::Payload{message.message.data.metadata.messageID, std::nullopt}.encode());
            if (ack.size() != 1 || ack["message_id"] != message.message.data.metadata.messageID) std::abort();
        } catch (const nlohmann::json::exception&) {
            // An id that is not UTF-8 cannot be written; the client logs it and sends nothing.
        }
    } catch (const ObjectDecoder::DecodeError&) {
    }
    if (auto response = clientapi::decodeJSON<MQTTOptInResponse>(text)) {
        if (response->port && *response->port == 0) std::abort();
        if (response->port && !response->host) std::abort();
    }
    return 0;
}
