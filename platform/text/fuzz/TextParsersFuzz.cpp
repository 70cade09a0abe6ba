#include "platform/base/Crypto.h"
#include "platform/text/DateFormatter.h"
#include "platform/text/TextHelpers.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Texts from outside (response Date headers, Base64 and hex fields, setting values, version
// texts, host names): any bytes must give a result, never a crash or an exception.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    thread_local auto http = platform::DateFormatter::makeHTTPDateFormatter();
    if (auto date = http->parse(text)) {
        (void)http->format(*date);
    }
    (void)platform::DateFormatter::cached("yyyy-MM-dd'T'HH:mm:ssZ").parse(text);
    for (auto variant : {platform::Crypto::Base64Variant::standard, platform::Crypto::Base64Variant::urlSafeNoPadding}) {
        if (auto bytes = platform::Crypto::base64Decode(text, variant)) {
            (void)platform::Crypto::base64Encode(*bytes, variant);
        }
    }
    (void)platform::Crypto::fromHex(text);
    (void)platform::TextHelpers::boolValue(text);
    const auto half = text.size() / 2;
    (void)platform::TextHelpers::compareNumeric(text.substr(0, half), text.substr(half));
    (void)platform::TextHelpers::foldingDiacritics(text);
    (void)platform::TextHelpers::trimming(text, platform::TextHelpers::CharacterSet::whitespacesAndNewlines);
    return 0;
}
