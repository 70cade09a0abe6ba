#pragma once

#include <string>

namespace velmora {

// The enter-phone screen's checks of the typed number.
struct EnterPhoneNumberRules {
    static constexpr int minimumDigits = 5;
    static constexpr int maximumDigits = 15;

    // The characters of the text that are "0"-"9".
    static int digitCount(const std::string& text);
    static bool hasValidLength(int digits) { return digits >= minimumDigits && digits <= maximumDigits; }
    // The send button (and Return, which submits only what the button would): a chosen
    // country and 5 to 15 digits.
    static bool canSubmit(const std::string& text, bool hasCountry) { return hasCountry && hasValidLength(digitCount(text)); }
    // At the end of editing: 1 to 4, or more than 15 digits; an empty field shows nothing.
    static bool showsLengthErrorAtEndOfEditing(const std::string& text) {
        int digits = digitCount(text);
        return digits > 0 && !hasValidLength(digits);
    }
};

} // namespace velmora
