/*
 * Decides whether a member's profile may be kept and run, returning the first reason against it or
 * none. Three text checks bound length and characters; problem() applies them to the fields every
 * protocol shares, then branches into the rules for IKEv2 or for a provider tunnel. Nothing is
 * stored or changed, so the result depends on the profile alone.
 */
#include "ProfileCheck.h"

#include "platform/tunnels/GatewayAddress.h"
#include "platform/tunnels/NEPacketTunnelBackend.h"
#include "platform/tunnels/NETunnelProviderProtocol.h"
#include "platform/tunnels/NEVPNProtocolIKEv2.h"

#include <variant>

namespace tunnelservice {

bool ProfileCheck::isIdentifier(const std::string& text) {
    if (text.empty() || text.size() > maxIdentifier) return false;
    for (unsigned char c : text) {
        // The range leaves out the space (0x20) and, as the bytes are unsigned, everything from
        // 0x80 up.
        if (c < 0x21 || c > 0x7e || c == '/' || c == '\\') return false;
    }
    return true;
}

bool ProfileCheck::isHost(const std::string& text) {
    // With a leading '-' refused, a host can't be mistaken for an option if it ends up on a
    // command line.
    if (text.empty() || text.size() > 253 || text.front() == '-') return false;
    for (unsigned char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool ProfileCheck::isPlainText(const std::string& text) {
    if (text.size() > maxText) return false;
    for (unsigned char c : text) {
        // Tabs and line breaks are refused, but bytes from 0x80 up pass, so a UTF-8 name is
        // accepted; so is empty text.
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

std::optional<std::string> ProfileCheck::problem(const platform::NEVPNProfile& profile) {
    if (!isIdentifier(profile.identifier)) return "The profile identifier is not valid";
    if (!isPlainText(profile.localizedDescription)) return "The profile name is not valid";
    const auto& protocol = profile.protocolConfiguration;
    if (!protocol) return "The profile has no protocol";
    auto optionalText = [](const std::optional<std::string>& value) { return !value || isPlainText(*value); };
    // A missing address passes here; only the IKEv2 branch insists on one.
    if (protocol->serverAddress && !isHost(*protocol->serverAddress)) return "The server address is not valid";
    if (!optionalText(protocol->username)) return "The user name is not valid";
    // Only the length is limited, as the reference may hold any bytes: 1024 pass, 1025 don't.
    if (protocol->passwordReference && protocol->passwordReference->size() > maxText) return "The password reference is too long";
    if (protocol->kind() == platform::NEVPNProtocol::Kind::ikev2) {
        if (profile.type != platform::NEVPNProfile::Type::personal) return "An IKEv2 profile must be the personal profile";
        // kind() is only what the object reports; the cast confirms the real type before its
        // identities are read.
        const auto* ikev2 = dynamic_cast<const platform::NEVPNProtocolIKEv2*>(protocol.get());
        if (!ikev2) return "The IKEv2 configuration is not valid";
        // Must come before the gateway check, which dereferences the address.
        if (!protocol->serverAddress) return "The IKEv2 profile has no server address";
        // charon would take a range, a subnet or an unspecified address as "any gateway".
        if (!platform::GatewayAddress::namesOneGateway(*protocol->serverAddress)) {
            return "The IKEv2 server address must name one gateway";
        }
        if (!optionalText(ikev2->remoteIdentifier) || !optionalText(ikev2->localIdentifier)) {
            return "The IKEv2 identities are not valid";
        }
        return std::nullopt;
    }
    // Whatever isn't IKEv2 has to be a provider configuration; the cast gives null for any other
    // type.
    const auto* provider = dynamic_cast<const platform::NETunnelProviderProtocol*>(protocol.get());
    if (!provider) return "The protocol is not one the service runs";
    if (profile.type != platform::NEVPNProfile::Type::tunnelProvider) return "A provider profile must be a tunnel-provider profile";
    if (!provider->providerBundleIdentifier ||
        !platform::NEPacketTunnelBackend::isValidBundleIdentifier(*provider->providerBundleIdentifier)) {
        return "The tunnel provider identifier is not valid";
    }
    if (provider->providerConfiguration) {
        // The provider program reads these itself; here they only must be bounded text
        // without NUL bytes (a NUL would cut a value short somewhere on the way).
        for (const auto& [key, value] : *provider->providerConfiguration) {
            if (!isPlainText(key)) return "A provider configuration key is not valid";
            // Values of the variant's other types hold no string and are passed over.
            if (const auto* text = std::get_if<std::string>(&value); text && text->find('\0') != std::string::npos) {
                return "A provider configuration value holds a NUL byte";
            }
        }
    }
    return std::nullopt;
}

} // namespace tunnelservice
