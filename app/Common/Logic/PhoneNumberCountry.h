#pragma once

#include "Common/Logic/Searchable.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {
class Bundle;
}

namespace velmora {

// One country of the phone input's list: its region code, its dialling code without "+"
// and its display name (filled in by the loader).
class PhoneNumberCountry final : public ListPickerItem {
public:
    PhoneNumberCountry(std::string region, std::string code, std::string country = {})
        : region(std::move(region)), code(std::move(code)), country(std::move(country)) {}

    std::string region;
    std::string code;
    std::string country;

    std::string title() const override { return country; }
    std::string subtitle() const override { return "+" + code; }
    std::string searchText() const override { return country + " " + code; }
};

using PhoneNumberCountryPtr = std::shared_ptr<PhoneNumberCountry>;

// The countries of the bundle's "PhoneNumberMetadata.json" (an array of {"region",
// "code"}), named in the given locale ("en-US") and sorted by name with accents removed,
// compared by code point and stable. A missing or malformed resource gives an empty list.
std::vector<PhoneNumberCountryPtr> loadPhoneNumberCountries(const std::string& locale);
std::vector<PhoneNumberCountryPtr> loadPhoneNumberCountries(const std::string& locale, const platform::Bundle& bundle);
// The same from JSON text (empty on any decoding error).
std::vector<PhoneNumberCountryPtr> decodePhoneNumberCountries(const std::string& json, const std::string& locale);

// The locale's name for a region, or "" when it has none.
std::string regionDisplayName(const std::string& region, const std::string& locale);

} // namespace velmora
