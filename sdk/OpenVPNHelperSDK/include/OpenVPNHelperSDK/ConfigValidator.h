#pragma once

#include "OpenVPNHelperSDK/ConfigReader.h"
#include "OpenVPNHelperSDK/HelperErrorInfo.h"

#include <filesystem>
#include <string>
#include <vector>

namespace openvpnhelper {

enum class ConfigError { fileNotFound, ownerIsNotRoot, cantRead };

class ConfigErrorException : public HelperException {
public:
    explicit ConfigErrorException(ConfigError code);
    ConfigError code() const { return code_; }

private:
    ConfigError code_;
};

// The helper's check of an OpenVPN configuration before it runs OpenVPN with it:
// every directive must be on the allowed list (no option that changes the process's
// root, folder or identity, names a file or device, runs a command or prints and exits),
// "auth-user-pass" stands bare, inline blocks are only the ones that carry key material,
// the gateway address of "remote" must be an address or a host name, and the text
// holds no control characters but tabs and line ends.
class ConfigValidator {
public:
    // Reads the file once (a regular file of at most maxFileSize bytes, UTF-8);
    // throws ConfigErrorException fileNotFound or cantRead.
    explicit ConfigValidator(const std::filesystem::path& configPath);
    // Validates a text already read.
    static ConfigValidator fromText(std::string text);

    static constexpr std::size_t maxFileSize = 1024 * 1024;

    bool validate();
    // The text that was validated, one line per line as the check saw it, each ending in
    // a line feed: what the helper hands to OpenVPN, so both read the same lines.
    std::string validatedText() const;

    static const std::vector<std::string>& allowedParams();
    static const std::vector<std::string>& allowedInlineBlocks();
    const std::string& configPath() const { return configPath_; }

private:
    ConfigValidator(std::string configPath, std::string text);
    bool directiveAllowed(const std::string& line) const;

    std::string configPath_;
    ConfigReader configReader_;
    bool hasControlCharacters_ = false;
};

} // namespace openvpnhelper
