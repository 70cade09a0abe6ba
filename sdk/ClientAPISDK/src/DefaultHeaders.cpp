/*
 * Builds the default request headers from the configuration, the environment and the application
 * bundle. Preferred languages become the weighted Accept-Language value, and bundle facts with the
 * system name and version become the User-Agent.
 */
#include "ClientAPISDK/DefaultHeaders.h"

#include "platform/system/Bundle.h"
#include "platform/system/DeviceFacts.h"

#include <sys/utsname.h>

#include <charconv>
#include <cstdlib>
#include <sstream>

namespace clientapi {

namespace {

// "en_US.UTF-8@euro" -> "en-US"; nothing for "C", "POSIX" and empty names.
std::optional<std::string> languageTag(std::string locale) {
    // Cuts at the first dot or at sign; with neither, find_first_of gives npos and substr keeps
    // the whole name.
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
    for (char& c : locale) {
        if (c == '_') c = '-';
    }
    return locale;
}

// to_chars ignores the locale, so the separator stays a dot, and it writes the shortest text that
// reads back as the same double. 1.0 comes out as "1" and gets ".0" appended, while 0.9 is left as
// it is.
std::string shortestDecimal(double value) {
    char buffer[32];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, end);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

// A configured name wins; otherwise it is the name from uname, or "Linux" when that call fails or
// gives an empty name.
std::string systemPart(const Configuration& configuration) {
    std::string name = configuration.userAgentSystemName;
    if (name.empty()) {
        struct utsname system {};
        name = uname(&system) == 0 && system.sysname[0] ? system.sysname : "Linux";
    }
    return name + " " + platform::DeviceFacts::systemVersionNumbers();
}

} // namespace

std::vector<std::string> preferredLanguages() {
    std::vector<std::string> languages;
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        std::stringstream stream(list);
        std::string item;
        while (std::getline(stream, item, ':')) {
            if (auto tag = languageTag(item)) languages.push_back(*tag);
        }
        // A LANGUAGE list with no usable entry, such as "C", falls through to the locale
        // variables.
        if (!languages.empty()) return languages;
    }
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = std::getenv(variable); value && *value) {
            if (auto tag = languageTag(value)) languages.push_back(*tag);
            // The first non-empty variable decides even if it yields no tag: LC_ALL=C gives an
            // empty list whatever LANG says.
            break;
        }
    }
    return languages;
}

std::string acceptLanguageHeaderValue(const std::vector<std::string>& languages) {
    std::string value;
    // At most six languages are listed, so the weights run from 1.0 down to 0.5. The languages
    // en-US and de give "en-US;q=1.0, de;q=0.9".
    for (std::size_t i = 0; i < languages.size() && i < 6; ++i) {
        double q = 1.0 + static_cast<double>(i) * -0.1;
        if (i > 0) value += ", ";
        value += languages[i] + ";q=" + shortestDecimal(q);
    }
    return value;
}

std::string acceptLanguageHeaderValue() { return acceptLanguageHeaderValue(preferredLanguages()); }

std::string userAgentHeaderValue(const UserAgentParts& parts) {
    return parts.executable + "/" + parts.version + " (" + parts.bundle + "; build:" + parts.build + "; " +
           parts.system + ") " + sdkPackageWord + "/" + parts.sdkVersion;
}

// A missing bundle key becomes "Unknown", so the value keeps its shape.
std::string userAgentHeaderValue(const Configuration& configuration) {
    const auto& bundle = platform::Bundle::main();
    UserAgentParts parts;
    parts.executable = bundle.infoString("CFBundleExecutable").value_or("Unknown");
    parts.bundle = bundle.infoString("CFBundleIdentifier").value_or("Unknown");
    parts.version = bundle.infoString("CFBundleShortVersionString").value_or("Unknown");
    parts.build = bundle.infoString("CFBundleVersion").value_or("Unknown");
    parts.system = systemPart(configuration);
    // The SDK is linked into the application, so its bundle is the application's.
    parts.sdkVersion = parts.version;
    return userAgentHeaderValue(parts);
}

platform::HttpHeaders defaultHTTPHeaders(const Configuration& configuration) {
    // X-Identity is listed even without an identity token, with an empty value.
    return platform::HttpHeaders{
        {"Accept-Encoding", "gzip;q=1.0, compress;q=0.5"},
        {"Accept-Language", acceptLanguageHeaderValue()},
        {"User-Agent", userAgentHeaderValue(configuration)},
        {"X-Identity", configuration.xIdentityToken.value_or("")},
    };
}

} // namespace clientapi
