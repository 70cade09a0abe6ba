/*
 * Keeps a 32-byte Curve25519 key in memory and converts it to and from text through libsodium. A
 * key comes in as Base64 or as fresh random bytes, and a private key yields its public one by
 * scalar multiplication. Private and public keys share the type, so callers must track which they
 * hold. The destructor wipes the bytes, and the text conversions wipe their stack buffers.
 */
#include "FerrowaveEngine/WireGuardKey.h"

#include <sodium.h>

#include <stdexcept>

namespace ferrowave::engine {

namespace {
void ensureSodium() {
    // sodium_init() returns 1 when the library is already set up, so only a negative result is a
    // failure and repeated calls do no harm.
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium could not be initialised");
    }
}
} // namespace

WireGuardKey::WireGuardKey() = default;

WireGuardKey::~WireGuardKey() { sodium_memzero(bytes_.data(), bytes_.size()); }

WireGuardKey::WireGuardKey(const WireGuardKey& other) : bytes_(other.bytes_) {}

WireGuardKey& WireGuardKey::operator=(const WireGuardKey& other) {
    bytes_ = other.bytes_;
    return *this;
}

std::optional<WireGuardKey> WireGuardKey::fromBase64(std::string_view text) {
    ensureSodium();
    // 32 bytes are 43 Base64 digits and one "=".
    if (text.size() != 44 || text.back() != '=') {
        return std::nullopt;
    }
    WireGuardKey key;
    size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, the decoder may stop early and still report success, so the length and
    // the end position are checked as well. 42 digits and "==" pass the size test above but decode
    // to 31 bytes.
    if (sodium_base642bin(key.bytes_.data(), key.bytes_.size(), text.data(), text.size(), nullptr,
                          &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != size || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return key;
}

WireGuardKey WireGuardKey::generatePrivate() {
    ensureSodium();
    WireGuardKey key;
    randombytes_buf(key.bytes_.data(), key.bytes_.size());
    // X25519 clamping: the low three bits are cleared, bit 255 is cleared and bit 254 is set. A
    // last byte of 0 becomes 64, and 255 becomes 127.
    key.bytes_[0] &= 248;
    key.bytes_[31] = static_cast<unsigned char>((key.bytes_[31] & 127) | 64);
    return key;
}

std::string WireGuardKey::base64() const {
    ensureSodium();
    char out[sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(out, sizeof out, bytes_.data(), bytes_.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string result(out);
    sodium_memzero(out, sizeof out);
    return result;
}

std::string WireGuardKey::hex() const {
    ensureSodium();
    char out[size * 2 + 1];
    sodium_bin2hex(out, sizeof out, bytes_.data(), bytes_.size());
    std::string result(out);
    sodium_memzero(out, sizeof out);
    return result;
}

WireGuardKey WireGuardKey::publicKey() const {
    ensureSodium();
    WireGuardKey result;
    if (crypto_scalarmult_base(result.bytes_.data(), bytes_.data()) != 0) {
        throw std::runtime_error("public key derivation failed");
    }
    return result;
}

bool WireGuardKey::operator==(const WireGuardKey& other) const {
    // Takes the same time wherever the bytes differ, unlike memcmp().
    return sodium_memcmp(bytes_.data(), other.bytes_.data(), size) == 0;
}

} // namespace ferrowave::engine
