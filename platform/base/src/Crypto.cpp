/*
 * Wraps libsodium for random bytes, UUIDs, SHA-256, HMAC-SHA-256, hex and Base64. The public
 * operations run ensureInitialized themselves or reach it through the function they delegate to,
 * so callers need no set-up step. Text overloads view the characters as bytes and share the span
 * versions. Encoders strip the terminating zero that libsodium writes, and decoders accept the
 * whole text or return nothing.
 */
#include "platform/base/Crypto.h"

#include <sodium.h>

#include <stdexcept>

namespace platform {

namespace {
int sodiumVariant(Crypto::Base64Variant variant) {
    switch (variant) {
    case Crypto::Base64Variant::standard:
        return sodium_base64_VARIANT_ORIGINAL;
    case Crypto::Base64Variant::standardNoPadding:
        return sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
    case Crypto::Base64Variant::urlSafe:
        return sodium_base64_VARIANT_URLSAFE;
    case Crypto::Base64Variant::urlSafeNoPadding:
        return sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return sodium_base64_VARIANT_ORIGINAL;
}

// Borrows the text's memory without copying, so the span must not outlive the text.
std::span<const std::uint8_t> asBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
} // namespace

void Crypto::ensureInitialized() {
    // sodium_init is itself safe to call repeatedly; the static makes the check free after the first call.
    static const bool ready = [] {
        // sodium_init returns 1 when the library is already set up, so only a negative result is a
        // failure. Throwing leaves the static unset, and the next call tries again.
        if (sodium_init() < 0) {
            throw std::runtime_error("libsodium could not be initialized");
        }
        return true;
    }();
    (void)ready;
}

Crypto::Bytes Crypto::randomBytes(std::size_t count) {
    Bytes bytes(count);
    fillRandom(bytes);
    return bytes;
}

void Crypto::fillRandom(std::span<std::uint8_t> buffer) {
    ensureInitialized();
    if (!buffer.empty()) {
        randombytes_buf(buffer.data(), buffer.size());
    }
}

std::uint32_t Crypto::uniformBelow(std::uint32_t upperBound) {
    ensureInitialized();
    // Bounds 0 and 1 leave 0 as the only answer. randombytes_uniform avoids the bias towards small
    // values that taking a remainder would bring.
    return upperBound < 2 ? 0 : randombytes_uniform(upperBound);
}

std::string Crypto::uuidString() {
    std::array<std::uint8_t, 16> bytes{};
    fillRandom(bytes);
    // The mask keeps the low four bits and the OR sets the high digit, so 0xB7 becomes 0x47.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    // Only the top two bits are fixed, so this byte's first digit is 8, 9, A or B: 0xF7 becomes
    // 0xB7.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before these bytes split the 32 digits into groups of 8, 4, 4, 4 and 12, which
        // makes the 36 characters reserved above.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

Crypto::SHA256Digest Crypto::sha256(std::span<const std::uint8_t> bytes) {
    ensureInitialized();
    SHA256Digest digest{};
    // An empty span may hold a null pointer; this byte gives libsodium a valid address, and with
    // length 0 it is not read.
    static const std::uint8_t none = 0;
    crypto_hash_sha256(digest.data(), bytes.empty() ? &none : bytes.data(), bytes.size());
    return digest;
}

Crypto::SHA256Digest Crypto::sha256(std::string_view bytes) { return sha256(asBytes(bytes)); }

std::string Crypto::sha256Hex(std::string_view bytes) { return hex(sha256(bytes)); }

Crypto::SHA256Digest Crypto::hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
    ensureInitialized();
    static const std::uint8_t none = 0;
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, key.empty() ? &none : key.data(), key.size());
    crypto_auth_hmacsha256_update(&state, message.empty() ? &none : message.data(), message.size());
    SHA256Digest digest{};
    crypto_auth_hmacsha256_final(&state, digest.data());
    // The state is derived from the key, so it is wiped before its stack memory is reused. A plain
    // memset here could be optimised away.
    sodium_memzero(&state, sizeof state);
    return digest;
}

std::string Crypto::hex(std::span<const std::uint8_t> bytes) {
    ensureInitialized();
    // Two digits for each byte plus the terminating zero: three bytes need 7 characters, and
    // pop_back leaves 6.
    std::string text(bytes.size() * 2 + 1, '\0');
    static const std::uint8_t none = 0;
    sodium_bin2hex(text.data(), text.size(), bytes.empty() ? &none : bytes.data(), bytes.size());
    text.pop_back();
    return text;
}

std::optional<Crypto::Bytes> Crypto::fromHex(std::string_view text) {
    ensureInitialized();
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    // Empty text is the valid encoding of no bytes, which callers can tell apart from the nullopt
    // for malformed text.
    if (text.empty()) {
        return Bytes{};
    }
    Bytes bytes(text.size() / 2);
    std::size_t length = 0;
    const char* end = nullptr;
    // With an end pointer given, libsodium stops at the first character that is not a digit and
    // can still report success. "12zz" would yield one byte, so the end position and the length
    // are checked too.
    if (sodium_hex2bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end) != 0 ||
        end != text.data() + text.size() || length != bytes.size()) {
        return std::nullopt;
    }
    return bytes;
}

std::string Crypto::base64Encode(std::span<const std::uint8_t> bytes, Base64Variant variant) {
    ensureInitialized();
    const int sodium = sodiumVariant(variant);
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium), '\0');
    static const std::uint8_t none = 0;
    sodium_bin2base64(text.data(), text.size(), bytes.empty() ? &none : bytes.data(), bytes.size(), sodium);
    text.resize(text.size() - 1);  // the terminating zero
    // Zero bytes do not occur in Base64 text, so this can only drop unused room at the end.
    while (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    return text;
}

std::string Crypto::base64Encode(std::string_view bytes, Base64Variant variant) {
    return base64Encode(asBytes(bytes), variant);
}

std::optional<Crypto::Bytes> Crypto::base64Decode(std::string_view text, Base64Variant variant) {
    ensureInitialized();
    // An upper bound: three bytes for each full group of four characters and three more for a
    // partial one. "Zm8" gets room for 3 bytes and uses 2; the resize below trims the rest.
    Bytes bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Decoding stops at a character outside the alphabet, so without the end check "Zm9v YmFy"
    // would pass as its first three bytes.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodiumVariant(variant)) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

} // namespace platform
