#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velmora {

// The crash-reporting service's key and address, shipped with the program in the resource
// "crash-reporting.json" ({"api_key": "<32 lower-case hexadecimal characters>",
// "service_url": "https://…"}) rather than compiled in, so a build can carry its own key.
struct CrashReportingSetting {
    static constexpr const char* resourceName = "crash-reporting";

    std::string apiKey;
    std::string serviceURL;

    // The setting in the JSON text; nothing when the key or the https address is missing
    // or malformed.
    static std::optional<CrashReportingSetting> parse(const std::string& text);
    // The main bundle's resource; nothing when it is absent or refused (the reason is logged).
    static std::optional<CrashReportingSetting> shipped();
};

} // namespace velmora
