#pragma once

#include "OpenVPNHelperSDK/HelperErrorInfo.h"
#include "OpenVPNHelperSDK/OpenVPNConnectionConfig.h"

#include <filesystem>
#include <optional>
#include <string>

namespace openvpnhelper {

enum class VPNConfigFileError {
    failedToCreateVPNConfigFile,
    failedToRetrieveSupportDirectoryUrl,
    // The gateway address is neither an IP address nor a host name.
    invalidServerAddress,
    // A DNS server entry is not an IP address.
    invalidDnsServer,
    // The certificate authority or tls-auth key resource is missing or unreadable.
    failedToReadTemplateResources,
};

class VPNConfigFileException : public HelperException {
public:
    explicit VPNConfigFileException(VPNConfigFileError code);
    VPNConfigFileError code() const { return code_; }

private:
    VPNConfigFileError code_;
};

// The gateways' certificate authority and TLS-authentication key that the template
// embeds; installed as resource files ("ca.crt" and "tls-auth.key" in the
// "openvpn" resource folder) and read at run time.
struct TemplateResources {
    std::string certificateAuthority;
    std::string tlsAuthKey;

    // The installed resource folder of the main bundle.
    static std::filesystem::path defaultFolder();
    // Reads both files of the folder; throws failedToReadTemplateResources.
    static TemplateResources load(const std::filesystem::path& folder);
};

// The OpenVPN configuration file "config.ovpn", filled from a connection configuration.
class VPNConfigFile {
public:
    // Throws VPNConfigFileException.
    VPNConfigFile(const OpenVPNConnectionConfig& config, const TemplateResources& resources);

    const std::optional<std::string>& fileContents() const { return fileContents_; }
    // Writes "<application support>/<bundle identifier>/VPNConfigs/config.ovpn"; returns its path.
    std::filesystem::path write() const;

    // One "route" line for an "address/prefix" entry, or nothing.
    static std::optional<std::string> routeDirective(const std::string& entry);
    // The template with its placeholders ("%proto%", "%server_address%", "%port%",
    // "%additional_params%", "%include_routes%") and the two resources filled in.
    static std::string templateText(const TemplateResources& resources);

private:
    std::optional<std::string> fileContents_;
};

} // namespace openvpnhelper
