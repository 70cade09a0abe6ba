#pragma once

#include "platform/storage/Keychain.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// The user name and the keychain item holding the password with which tunnels sign in.
// The password is read from the keychain each time; it is never kept in memory here.
// Keychain failures are written through the VPN logger, never with the secret itself.
class VPNCredentials {
public:
    // Nothing when the keychain holds neither a password nor a reference for the user name.
    static std::optional<VPNCredentials> make(std::shared_ptr<platform::Keychain> keychain, std::string username);

    std::optional<std::string> password() const;
    // The keychain's persistent reference to the password item, as bytes (the IKEv2
    // profile carries it instead of the password).
    std::optional<std::vector<uint8_t>> passwordReference() const;

    const std::shared_ptr<platform::Keychain> keychain;
    const std::string username;

private:
    VPNCredentials(std::shared_ptr<platform::Keychain> keychain, std::string username)
        : keychain(std::move(keychain)), username(std::move(username)) {}
};

} // namespace velmora
