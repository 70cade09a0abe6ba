#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Secure random values, SHA-256 and byte-to-text encodings, all over libsodium.
// Every function may be called from any thread.
class Crypto {
public:
    using Bytes = std::vector<std::uint8_t>;
    using SHA256Digest = std::array<std::uint8_t, 32>;

    enum class Base64Variant { standard, standardNoPadding, urlSafe, urlSafeNoPadding };

    static Bytes randomBytes(std::size_t count);
    static void fillRandom(std::span<std::uint8_t> buffer);
    // A uniformly distributed number in [0, upperBound); 0 when upperBound is below 2.
    static std::uint32_t uniformBelow(std::uint32_t upperBound);
    // A random (version 4) UUID in its upper-case, hyphenated 36-character form.
    static std::string uuidString();

    static SHA256Digest sha256(std::span<const std::uint8_t> bytes);
    static SHA256Digest sha256(std::string_view bytes);
    // Lower-case hexadecimal digest.
    static std::string sha256Hex(std::string_view bytes);
    // HMAC-SHA-256 of the message under the key (any length).
    static SHA256Digest hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);

    // Lower-case hexadecimal.
    static std::string hex(std::span<const std::uint8_t> bytes);
    // Upper or lower case; nothing for an odd length or a character that is no hex digit.
    static std::optional<Bytes> fromHex(std::string_view text);

    static std::string base64Encode(std::span<const std::uint8_t> bytes,
                                    Base64Variant variant = Base64Variant::standard);
    static std::string base64Encode(std::string_view bytes, Base64Variant variant = Base64Variant::standard);
    // Nothing when the text is not canonical Base64 of the variant (padding included where
    // the variant has it); no white space is skipped.
    static std::optional<Bytes> base64Decode(std::string_view text,
                                             Base64Variant variant = Base64Variant::standard);

private:
    static void ensureInitialized();
};

} // namespace platform
