/*
 * Loads the country list in three steps: read the bundle's file, decode its JSON, then name and
 * sort the entries. The display name is filled in after decoding because it depends on the locale,
 * and it must be set before the sort key is made from it. Failures to read or decode yield an
 * empty list instead of an exception.
 */
#include "Common/Logic/PhoneNumberCountry.h"

#include "platform/system/Bundle.h"
#include "platform/text/TextHelpers.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace velmora {

std::string regionDisplayName(const std::string& region, const std::string& locale) {
    if (region.empty()) {
        return {};
    }
    // A locale with an empty language and only a region is enough for ICU to look up the country's
    // name.
    icu::Locale regionLocale("", region.c_str());
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale displayLocale = icu::Locale::forLanguageTag(locale, status);
    if (U_FAILURE(status)) {
        // A malformed language tag falls back to the root locale instead of failing the call.
        displayLocale = icu::Locale::getRoot();
    }
    icu::UnicodeString name;
    regionLocale.getDisplayCountry(displayLocale, name);
    std::string text;
    name.toUTF8String(text);
    // ICU answers the code itself for a region it cannot name.
    if (text == region) {
        return {};
    }
    return text;
}

std::vector<PhoneNumberCountryPtr> decodePhoneNumberCountries(const std::string& json, const std::string& locale) {
    std::vector<PhoneNumberCountryPtr> countries;
    try {
        auto document = nlohmann::json::parse(json);
        if (!document.is_array()) {
            return {};
        }
        for (const auto& entry : document) {
            countries.push_back(std::make_shared<PhoneNumberCountry>(entry.at("region").get<std::string>(),
                                                                     entry.at("code").get<std::string>()));
        }
    } catch (const nlohmann::json::exception&) {
        // One bad entry, such as a missing "code" or a number in place of a string, discards the
        // whole list, including entries already read.
        return {};
    }
    // Pairs each country with its folded name, so folding runs once per country and not in every
    // comparison. The key serves only the sort; the displayed name keeps its accents.
    std::vector<std::pair<std::string, PhoneNumberCountryPtr>> keyed;
    keyed.reserve(countries.size());
    for (auto& country : countries) {
        country->country = regionDisplayName(country->region, locale);
        keyed.emplace_back(platform::TextHelpers::foldingDiacritics(country->country), country);
    }
    // UTF-8 byte order is code point order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<PhoneNumberCountryPtr> sorted;
    sorted.reserve(keyed.size());
    for (auto& [key, country] : keyed) {
        sorted.push_back(std::move(country));
    }
    return sorted;
}

std::vector<PhoneNumberCountryPtr> loadPhoneNumberCountries(const std::string& locale, const platform::Bundle& bundle) {
    auto path = bundle.resource("PhoneNumberMetadata", "json");
    if (!path) {
        return {};
    }
    std::ifstream file(*path, std::ios::binary);
    if (!file) {
        return {};
    }
    std::ostringstream contents;
    // An empty file leaves an empty string here, which fails to parse and so also ends as an empty
    // list.
    contents << file.rdbuf();
    if (file.bad()) {
        return {};
    }
    return decodePhoneNumberCountries(contents.str(), locale);
}

std::vector<PhoneNumberCountryPtr> loadPhoneNumberCountries(const std::string& locale) {
    return loadPhoneNumberCountries(locale, platform::Bundle::main());
}

} // namespace velmora
