#include "Core/CrashReportingSetting.h"

#include "Core/Logger/LineLogger.h"

#include "platform/system/Bundle.h"
#include "platform/system/CrashReporter.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace velmora {

std::optional<CrashReportingSetting> CrashReportingSetting::parse(const std::string& text) {
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    auto key = json.find("api_key");
    auto url = json.find("service_url");
    if (key == json.end() || !key->is_string() || url == json.end() || !url->is_string()) return std::nullopt;
    CrashReportingSetting setting{key->get<std::string>(), url->get<std::string>()};
    if (!platform::CrashReporter::isValidKey(setting.apiKey) || setting.serviceURL.rfind("https://", 0) != 0 ||
        setting.serviceURL.size() <= 8)
        return std::nullopt;
    return setting;
}

std::optional<CrashReportingSetting> CrashReportingSetting::shipped() {
    auto file = platform::Bundle::main().resource(resourceName, "json");
    if (!file) {
        LineLogger::shared()->error("[CrashReporter] No crash-reporting setting among the resources");
        return std::nullopt;
    }
    std::ifstream in(*file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto setting = parse(text.str());
    if (!setting) LineLogger::shared()->error("[CrashReporter] The crash-reporting setting is malformed");
    return setting;
}

} // namespace velmora
