#pragma once

#include <string>

namespace ferrowave {

// A Curve25519 key pair, each key the standard Base64 text (44 characters) of 32 bytes.
// The private key never goes into a log.
class FerrowaveKeys {
public:
    FerrowaveKeys(std::string privateKey, std::string publicKey)
        : privateKey_(std::move(privateKey)), publicKey_(std::move(publicKey)) {}
    const std::string& privateKey() const { return privateKey_; }
    const std::string& publicKey() const { return publicKey_; }

private:
    std::string privateKey_;
    std::string publicKey_;
};

} // namespace ferrowave
