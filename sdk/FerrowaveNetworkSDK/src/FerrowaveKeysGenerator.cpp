/*
 * Makes X25519 key pairs with libsodium: random private bytes go through publicKey, and both
 * halves through base64 into the returned pair.
 */
#include "FerrowaveNetworkSDK/FerrowaveKeysGenerator.h"

#include <sodium.h>

namespace ferrowave {

std::string FerrowaveKeysGenerator::base64(const uint8_t* bytes, size_t size) {
    // This length counts the closing NUL: 32 bytes give 45, and the resize below cuts the text to
    // 44 characters.
    const size_t length = sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL);
    std::string out(length, '\0');
    sodium_bin2base64(out.data(), length, bytes, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(length - 1);
    return out;
}

std::array<uint8_t, 32> FerrowaveKeysGenerator::publicKey(const std::array<uint8_t, 32>& privateKey) {
    // A repeated call returns 1, not an error, so only a negative result counts as failure.
    if (sodium_init() < 0) {
        throw FerrowaveKeysGeneratorException("The cryptography library could not be initialised.");
    }
    std::array<uint8_t, 32> result{};
    if (crypto_scalarmult_curve25519_base(result.data(), privateKey.data()) != 0) {
        throw FerrowaveKeysGeneratorException("X25519 failed for this private key.");
    }
    return result;
}

FerrowaveKeys FerrowaveKeysGenerator::generateKeys() {
    if (sodium_init() < 0) {
        throw FerrowaveKeysGeneratorException("The secure random source is not available.");
    }
    std::array<uint8_t, 32> privateKey{};
    randombytes_buf(privateKey.data(), privateKey.size());
    const auto publicBytes = publicKey(privateKey);
    FerrowaveKeys keys(base64(privateKey.data(), privateKey.size()), base64(publicBytes.data(), publicBytes.size()));
    // Wipes the raw key bytes with a call the compiler may not drop, as it could a plain memset.
    sodium_memzero(privateKey.data(), privateKey.size());
    return keys;
}

} // namespace ferrowave
