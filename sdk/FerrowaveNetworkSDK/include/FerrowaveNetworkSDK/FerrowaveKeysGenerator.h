#pragma once

#include "FerrowaveNetworkSDK/FerrowaveKeys.h"
#include "platform/base/CodedError.h"

#include <array>
#include <cstdint>

namespace ferrowave {

class FerrowaveKeysGeneratorException : public platform::CodedError {
public:
    explicit FerrowaveKeysGeneratorException(const std::string& message)
        : platform::CodedError("FerrowaveNetworkSDK.FerrowaveKeysGenerator", 1, message) {}
};

// Makes Ferrowave key pairs: 32 bytes from the secure random source as the private key
// (unclamped; X25519 clamps internally), and X25519 of them with the base point as the
// public key.
class FerrowaveKeysGenerator {
public:
    // Throws FerrowaveKeysGeneratorException when the random source or X25519 fails.
    static FerrowaveKeys generateKeys();
    // X25519 of a private key and the base point (u = 9).
    static std::array<uint8_t, 32> publicKey(const std::array<uint8_t, 32>& privateKey);
    static std::string base64(const uint8_t* bytes, size_t size);
};

} // namespace ferrowave
