/*
 * Converts between bytes and padded Base64 text with libsodium, sizing each buffer up front and
 * trimming it to the real length afterwards.
 */
#include "NEBase64.h"

#include <sodium.h>

namespace platform {

std::string NEBase64::encode(const std::vector<uint8_t>& bytes) {
    const size_t length = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string out(length, '\0');
    sodium_bin2base64(out.data(), length, bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(length - 1);  // drop the terminating zero
    return out;
}

std::optional<std::vector<uint8_t>> NEBase64::decode(const std::string& text) {
    // Room for any valid input: 8 characters give 9 bytes here and decode to at most 6.
    std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
    size_t written = 0;
    // With no end pointer passed, unparsed trailing characters also make this fail.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    out.resize(written);
    return out;
}

} // namespace platform
