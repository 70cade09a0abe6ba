/*
 * Reads the region from ICU's default locale, with a fixed fallback for an empty one.
 */
#include "Common/Logic/PhoneNumberRegion.h"

#include <unicode/locid.h>

namespace velmora {

std::string currentLocaleRegion() {
    const char* country = icu::Locale::getDefault().getCountry();
    if (!country || !*country) {
        return "US";
    }
    return country;
}

} // namespace velmora
