#include "Core/LocalizedString.h"

#include <memory>

namespace velmora {

namespace {
// The main bundle's English localization, opened once; other bundles (tests) open theirs per call.
const platform::Bundle* englishBundle(const platform::Bundle& mainBundle, std::unique_ptr<platform::Bundle>& holder) {
    if (&mainBundle == &platform::Bundle::main()) {
        static const platform::Bundle* bundle = platform::Bundle::main().localization("en").release();
        return bundle;
    }
    holder = mainBundle.localization("en");
    return holder.get();
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
} // namespace

std::string localizedString(const std::string& key) { return localizedString(key, platform::Bundle::main()); }

std::string localizedString(const std::string& key, const platform::Bundle& mainBundle) {
    std::unique_ptr<platform::Bundle> holder;
    if (const auto* english = englishBundle(mainBundle, holder)) {
        auto text = english->localizedString(key, key);
        if (text != key) return text;
    }
    return mainBundle.localizedString(key, std::nullopt);
}

std::optional<std::map<std::string, std::string>> englishLocalizableTable() {
    return englishLocalizableTable(platform::Bundle::main());
}

std::optional<std::map<std::string, std::string>> englishLocalizableTable(const platform::Bundle& mainBundle) {
    std::unique_ptr<platform::Bundle> holder;
    const platform::Bundle* english = englishBundle(mainBundle, holder);
    auto table = (english ? *english : mainBundle).table("Localizable");
    if (!table || !table->is_object()) return std::nullopt;
    std::map<std::string, std::string> result;
    for (const auto& [key, value] : table->items()) {
        if (!value.is_string()) return std::nullopt;
        result.emplace(key, value.get<std::string>());
    }
    return result;
}

std::string localizedAPIErrorMessage(long long code) { return localizedAPIErrorMessage(code, platform::Bundle::main()); }

std::string localizedAPIErrorMessage(long long code, const platform::Bundle& mainBundle) {
    const auto table = englishLocalizableTable(mainBundle);
    const std::string unknown = localizedString("API_UNKNOWN_ERROR", mainBundle);
    if (!table) return unknown;
    const std::string prefix = "API_" + std::to_string(code);
    // The map is ordered, so the exact key comes first among the keys that begin with
    // the prefix, and the answer never depends on how a table happens to be stored.
    for (auto it = table->lower_bound(prefix); it != table->end() && it->first.compare(0, prefix.size(), prefix) == 0;
         ++it) {
        const std::string& key = it->first;
        if (key.size() == prefix.size() || !isDigit(key[prefix.size()])) return localizedString(key, mainBundle);
    }
    return unknown;
}

const std::string& unknownAPIErrorMessage() {
    static const std::string message = localizedString("API_UNKNOWN_ERROR");
    return message;
}

} // namespace velmora

namespace velmora {

std::string localizedFormat(const std::string& key, const std::string& argument) {
    std::string text = localizedString(key);
    if (const size_t at = text.find("%@"); at != std::string::npos) text.replace(at, 2, argument);
    return text;
}

} // namespace velmora
