/*
 * Stores VPN protocol settings as JSON and rebuilds the right subclass from it. Writing starts in
 * the subclass, which takes the base object from NEVPNProtocol::toJSON() and adds its "kind" and
 * own keys. Reading goes the other way: NEVPNProtocol::fromJSON() picks the subclass by "kind",
 * and its fromJSONObject() makes the object, lets readCommon() fill the shared fields and then
 * reads the rest. A missing required key throws, so no half-read object is returned.
 */
#include "platform/tunnels/NEVPNProtocol.h"

#include "platform/base/Crypto.h"
#include "platform/tunnels/NETunnelProviderProtocol.h"
#include "platform/tunnels/NEVPNProtocolIKEv2.h"

namespace platform {

// Leaves out "kind", which fromJSON() needs; the subclass has to add it or the result cannot be
// read back.
nlohmann::json NEVPNProtocol::toJSON() const {
    nlohmann::json json{{"includeAllNetworks", includeAllNetworks},
                        {"excludeLocalNetworks", excludeLocalNetworks},
                        {"disconnectOnSleep", disconnectOnSleep}};
    if (serverAddress) json["serverAddress"] = *serverAddress;
    if (username) json["username"] = *username;
    // The reference is raw bytes, and a JSON string must be valid UTF-8, hence base64.
    if (passwordReference) json["passwordReference"] = Crypto::base64Encode(*passwordReference);
    return json;
}

// Optional strings absent from the JSON keep the value they had, whereas the three flags are reset
// to false; the callers here pass a new object.
void NEVPNProtocol::readCommon(const nlohmann::json& json) {
    if (json.contains("serverAddress")) serverAddress = json.at("serverAddress").get<std::string>();
    if (json.contains("username")) username = json.at("username").get<std::string>();
    if (json.contains("passwordReference")) {
        auto bytes = Crypto::base64Decode(json.at("passwordReference").get<std::string>());
        if (!bytes) throw nlohmann::json::other_error::create(501, "bad password reference", &json);
        passwordReference = std::move(*bytes);
    }
    includeAllNetworks = json.value("includeAllNetworks", false);
    excludeLocalNetworks = json.value("excludeLocalNetworks", false);
    disconnectOnSleep = json.value("disconnectOnSleep", false);
}

std::shared_ptr<NEVPNProtocol> NEVPNProtocol::fromJSON(const nlohmann::json& json) {
    const std::string kind = json.at("kind").get<std::string>();
    if (kind == "ikev2") return NEVPNProtocolIKEv2::fromJSONObject(json);
    if (kind == "tunnelProvider") return NETunnelProviderProtocol::fromJSONObject(json);
    // A new subclass needs a branch above matching the "kind" its toJSON() writes.
    throw nlohmann::json::other_error::create(501, "unknown protocol kind", &json);
}

// IKEv2

nlohmann::json NEVPNIKEv2SecurityAssociationParameters::toJSON() const {
    // The algorithms are stored as their enum numbers, so renumbering an enum changes the meaning
    // of JSON already written.
    return {{"encryptionAlgorithm", static_cast<int>(encryptionAlgorithm)},
            {"integrityAlgorithm", static_cast<int>(integrityAlgorithm)},
            {"diffieHellmanGroup", static_cast<int>(diffieHellmanGroup)},
            {"lifetimeMinutes", lifetimeMinutes}};
}

// All four keys are required: at() throws for a missing one rather than choosing an algorithm or
// lifetime by default.
NEVPNIKEv2SecurityAssociationParameters NEVPNIKEv2SecurityAssociationParameters::fromJSON(const nlohmann::json& json) {
    NEVPNIKEv2SecurityAssociationParameters p;
    p.encryptionAlgorithm = static_cast<NEVPNIKEv2EncryptionAlgorithm>(json.at("encryptionAlgorithm").get<int>());
    p.integrityAlgorithm = static_cast<NEVPNIKEv2IntegrityAlgorithm>(json.at("integrityAlgorithm").get<int>());
    p.diffieHellmanGroup = static_cast<NEVPNIKEv2DiffieHellmanGroup>(json.at("diffieHellmanGroup").get<int>());
    p.lifetimeMinutes = json.at("lifetimeMinutes").get<int>();
    return p;
}

nlohmann::json NEVPNProtocolIKEv2::toJSON() const {
    auto json = NEVPNProtocol::toJSON();
    json["kind"] = "ikev2";
    if (remoteIdentifier) json["remoteIdentifier"] = *remoteIdentifier;
    if (localIdentifier) json["localIdentifier"] = *localIdentifier;
    json["useExtendedAuthentication"] = useExtendedAuthentication;
    json["authenticationMethod"] = static_cast<int>(authenticationMethod);
    json["enablePFS"] = enablePFS;
    json["IKESecurityAssociationParameters"] = IKESecurityAssociationParameters.toJSON();
    json["childSecurityAssociationParameters"] = childSecurityAssociationParameters.toJSON();
    return json;
}

std::shared_ptr<NEVPNProtocolIKEv2> NEVPNProtocolIKEv2::fromJSONObject(const nlohmann::json& json) {
    auto p = std::make_shared<NEVPNProtocolIKEv2>();
    p->readCommon(json);
    if (json.contains("remoteIdentifier")) p->remoteIdentifier = json.at("remoteIdentifier").get<std::string>();
    if (json.contains("localIdentifier")) p->localIdentifier = json.at("localIdentifier").get<std::string>();
    p->useExtendedAuthentication = json.value("useExtendedAuthentication", false);
    // A missing method reads as number 0, whichever enumerator has it.
    p->authenticationMethod = static_cast<NEVPNIKEAuthenticationMethod>(json.value("authenticationMethod", 0));
    p->enablePFS = json.value("enablePFS", false);
    // Both parameter sets are required, unlike the identifiers and flags above, so JSON without
    // either one throws.
    p->IKESecurityAssociationParameters =
        NEVPNIKEv2SecurityAssociationParameters::fromJSON(json.at("IKESecurityAssociationParameters"));
    p->childSecurityAssociationParameters =
        NEVPNIKEv2SecurityAssociationParameters::fromJSON(json.at("childSecurityAssociationParameters"));
    return p;
}

// Tunnel provider

nlohmann::json NETunnelProviderProtocol::encodeConfiguration(const NEProviderConfiguration& configuration) {
    // Made an object up front: with no entries the result is {} and not null.
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, value] : configuration) {
        // Each value is wrapped with its type because JSON alone cannot tell bytes from text, both
        // being strings. An integer 1400 under "mtu" becomes "mtu": {"type": "integer", "value":
        // 1400}, which decodeConfiguration() turns back into an int64_t.
        nlohmann::json entry;
        if (auto* text = std::get_if<std::string>(&value)) {
            entry = {{"type", "string"}, {"value", *text}};
        } else if (auto* data = std::get_if<NEProviderData>(&value)) {
            entry = {{"type", "data"}, {"value", Crypto::base64Encode(*data)}};
        } else if (auto* list = std::get_if<std::vector<std::string>>(&value)) {
            entry = {{"type", "strings"}, {"value", *list}};
        } else if (auto* flag = std::get_if<bool>(&value)) {
            entry = {{"type", "bool"}, {"value", *flag}};
        } else {
            // Whatever is left must be the integer; std::get throws std::bad_variant_access should
            // the variant gain an alternative without a branch above.
            entry = {{"type", "integer"}, {"value", std::get<int64_t>(value)}};
        }
        out[key] = std::move(entry);
    }
    return out;
}

// Undoes encodeConfiguration(). One entry with an unknown type, a missing key or undecodable
// base64 makes the whole call throw, so a partial configuration is not returned.
NEProviderConfiguration NETunnelProviderProtocol::decodeConfiguration(const nlohmann::json& json) {
    NEProviderConfiguration out;
    for (const auto& [key, entry] : json.items()) {
        const std::string type = entry.at("type").get<std::string>();
        const auto& value = entry.at("value");
        if (type == "string") {
            out[key] = value.get<std::string>();
        } else if (type == "data") {
            auto bytes = Crypto::base64Decode(value.get<std::string>());
            if (!bytes) throw nlohmann::json::other_error::create(501, "bad data value", &entry);
            out[key] = std::move(*bytes);
        } else if (type == "strings") {
            out[key] = value.get<std::vector<std::string>>();
        } else if (type == "bool") {
            out[key] = value.get<bool>();
        } else if (type == "integer") {
            out[key] = value.get<int64_t>();
        } else {
            throw nlohmann::json::other_error::create(501, "unknown value type", &entry);
        }
    }
    return out;
}

nlohmann::json NETunnelProviderProtocol::toJSON() const {
    auto json = NEVPNProtocol::toJSON();
    json["kind"] = "tunnelProvider";
    if (providerBundleIdentifier) json["providerBundleIdentifier"] = *providerBundleIdentifier;
    // A configuration that is set but empty is written as {} and comes back set and empty,
    // distinct from one that was absent.
    if (providerConfiguration) json["providerConfiguration"] = encodeConfiguration(*providerConfiguration);
    return json;
}

std::shared_ptr<NETunnelProviderProtocol> NETunnelProviderProtocol::fromJSONObject(const nlohmann::json& json) {
    auto p = std::make_shared<NETunnelProviderProtocol>();
    p->readCommon(json);
    if (json.contains("providerBundleIdentifier")) {
        p->providerBundleIdentifier = json.at("providerBundleIdentifier").get<std::string>();
    }
    if (json.contains("providerConfiguration")) {
        p->providerConfiguration = decodeConfiguration(json.at("providerConfiguration"));
    }
    return p;
}

} // namespace platform
