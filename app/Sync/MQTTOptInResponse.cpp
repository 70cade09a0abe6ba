/*
 * Reads the broker access from the opt-in reply and splits the endpoint into the host and port the
 * connection needs. A missing field, or an endpoint that does not parse, leaves values empty
 * without an error; isComplete() is then false and the service retries. A field of the wrong JSON
 * type throws instead.
 */
#include "Sync/MQTTOptInResponse.h"

#include "ClientAPISDK/JSONDecoding.h"

#include <curl/curl.h>

#include <memory>

namespace velmora {

namespace {

std::optional<std::string> optionalText(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) throw clientapi::DecodingError(std::string("\"") + key + "\" is not a string");
    return found->get<std::string>();
}

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which) {
    char* value = nullptr;
    // libcurl allocates the text, so it is copied and then released with curl_free.
    if (curl_url_get(url, which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
    std::string text(value);
    curl_free(value);
    return text;
}

} // namespace

MQTTOptInResponse::MQTTOptInResponse(const nlohmann::json& object) {
    clientapi::decoding::requireObject(object);
    endpoint = optionalText(object, "endpoint");
    username = optionalText(object, "username");
    password = optionalText(object, "password");
    if (endpoint) splitEndpoint(*endpoint, host, port);
}

void MQTTOptInResponse::splitEndpoint(const std::string& text, std::optional<std::string>& host,
                                      std::optional<std::uint16_t>& port) {
    // Cleared first, so that no early return leaves values from a former call.
    host.reset();
    port.reset();
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return;
    // Any scheme (mqtts, ssl, tcp…); no scheme guessing, so a bare word is no URL.
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return;
    host = part(url.get(), CURLUPART_HOST);
    // Without CURLU_DEFAULT_PORT libcurl gives only a port the text names.
    if (auto named = part(url.get(), CURLUPART_PORT)) {
        try {
            size_t used = 0;
            long value = std::stol(*named, &used);
            // The whole text must be used, so "1883x" is refused. The range check keeps the 16-bit
            // cast exact, as 65536 would become 0.
            if (used == named->size() && value >= 1 && value <= 65535) port = static_cast<std::uint16_t>(value);
        } catch (const std::exception&) {
        }
    }
}

} // namespace velmora
