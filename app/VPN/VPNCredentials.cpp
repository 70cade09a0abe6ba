#include "VPN/VPNCredentials.h"

#include "platform/PlatformLog.h"

namespace velmora {

std::optional<VPNCredentials> VPNCredentials::make(std::shared_ptr<platform::Keychain> keychain, std::string username) {
    if (!keychain) return std::nullopt;
    try {
        if (keychain->get(username)) return VPNCredentials(std::move(keychain), std::move(username));
    } catch (const std::exception&) {
        platform::PlatformLog::error("[VPNCredentials] Couldn't retrieve password from the keychain.");
    }
    try {
        if (keychain->persistentReference(username)) return VPNCredentials(std::move(keychain), std::move(username));
    } catch (const std::exception&) {
        platform::PlatformLog::error("[VPNCredentials] Couldn't retrieve password ref from the keychain.");
    }
    platform::PlatformLog::error(
        "[VPNCredentials] Couldn't retrieve neither password ref nor password itself from the keychain.");
    return std::nullopt;
}

std::optional<std::string> VPNCredentials::password() const {
    try {
        return keychain->get(username);
    } catch (const std::exception&) {
        platform::PlatformLog::error("[VPNCredentials] Couldn't retrieve password from the keychain.");
        return std::nullopt;
    }
}

} // namespace velmora
