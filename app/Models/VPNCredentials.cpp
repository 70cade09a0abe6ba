#include "Models/VPNCredentials.h"

#include "Core/Logger/VPNWrapper.h"

namespace velmora {

namespace {

std::optional<std::string> readPassword(const platform::Keychain& keychain, const std::string& username) {
    try {
        return keychain.get(username);
    } catch (const std::exception&) {
        VPNWrapper::error("[VPNCredentials] Couldn't retrieve password from the keychain.");
        return std::nullopt;
    }
}

std::optional<std::vector<uint8_t>> readReference(const platform::Keychain& keychain, const std::string& username) {
    try {
        auto reference = keychain.persistentReference(username);
        if (!reference) return std::nullopt;
        return std::vector<uint8_t>(reference->begin(), reference->end());
    } catch (const std::exception&) {
        VPNWrapper::error("[VPNCredentials] Couldn't retrieve password ref from the keychain.");
        return std::nullopt;
    }
}

} // namespace

std::optional<VPNCredentials> VPNCredentials::make(std::shared_ptr<platform::Keychain> keychain, std::string username) {
    if (keychain) {
        if (readPassword(*keychain, username)) return VPNCredentials(std::move(keychain), std::move(username));
        if (readReference(*keychain, username)) return VPNCredentials(std::move(keychain), std::move(username));
    }
    VPNWrapper::error("[VPNCredentials] Couldn't retrieve neither password ref nor password itself from the keychain.");
    return std::nullopt;
}

std::optional<std::string> VPNCredentials::password() const { return readPassword(*keychain, username); }

std::optional<std::vector<uint8_t>> VPNCredentials::passwordReference() const {
    return readReference(*keychain, username);
}

} // namespace velmora
