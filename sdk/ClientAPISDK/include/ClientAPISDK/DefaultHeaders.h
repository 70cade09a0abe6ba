#pragma once

#include "ClientAPISDK/Configuration.h"

#include "platform/http/HttpHeaders.h"

#include <string>
#include <vector>

namespace clientapi {

// The fixed word of the SDK's own part of the default User-Agent.
inline constexpr const char* sdkPackageWord = "ClientAPISDK";

// The four headers every URL session of the SDK sends by default, computed once per
// session: "Accept-Encoding", "Accept-Language", "User-Agent" and "X-Identity" (the
// identity token, or the empty text).
platform::HttpHeaders defaultHTTPHeaders(const Configuration& configuration);

// The user's preferred languages, most preferred first, as language tags ("en-US"): from
// LANGUAGE, else LC_ALL, LC_MESSAGES, LANG. "C" and "POSIX" name no language.
std::vector<std::string> preferredLanguages();
// At most the first six, each with ";q=" 1.0, 0.9 ... 0.5, joined with ", ".
std::string acceptLanguageHeaderValue(const std::vector<std::string>& languages);
std::string acceptLanguageHeaderValue();

struct UserAgentParts {
    std::string executable = "Unknown";
    std::string bundle = "Unknown";
    std::string version = "Unknown";
    std::string build = "Unknown";
    // The system's name and version numbers, e.g. "OS X 6.1.0".
    std::string system;
    // The SDK's version, or "Unknown".
    std::string sdkVersion = "Unknown";
};
// executable/version (bundle; build:build; system) ClientAPISDK/sdkVersion
std::string userAgentHeaderValue(const UserAgentParts& parts);
// From the main bundle's values; the system part is the configuration's system name (else
// the kernel's) and the running system's version numbers.
std::string userAgentHeaderValue(const Configuration& configuration);

} // namespace clientapi
