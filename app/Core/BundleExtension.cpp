#include "Core/BundleExtension.h"

namespace velmora {

std::optional<std::string> bundleName(const platform::Bundle& bundle) {
    if (auto name = bundle.infoString("CFBundleName")) return name;
    auto identifier = bundle.identifier();
    if (!identifier) return std::nullopt;
    // The last non-empty component: "a.b.c." gives "c".
    size_t end = identifier->find_last_not_of('.');
    if (end == std::string::npos) return std::nullopt;
    size_t start = identifier->rfind('.', end);
    start = start == std::string::npos ? 0 : start + 1;
    return identifier->substr(start, end - start + 1);
}

std::optional<std::string> shortVersionString(const platform::Bundle& bundle) {
    return bundle.infoString("CFBundleShortVersionString");
}

std::optional<std::string> buildVersion(const platform::Bundle& bundle) { return bundle.infoString("CFBundleVersion"); }

std::optional<std::string> infoString(const platform::Bundle& bundle, const std::string& key) {
    return bundle.infoString(key);
}

} // namespace velmora
