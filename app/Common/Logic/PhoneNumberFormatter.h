#pragma once

#include "Common/Logic/PhoneNumberCountry.h"

#include <memory>
#include <optional>
#include <string>

namespace velmora {

class PhoneNumberFormatterDelegate {
public:
    virtual ~PhoneNumberFormatterDelegate() = default;
    // Typed text held no digit at all.
    virtual void formatterDidRejectInput() = 0;
};

// Keeps the phone field to digits and builds the number sent to the service.
class PhoneNumberFormatter {
public:
    PhoneNumberFormatter();
    PhoneNumberFormatter(const PhoneNumberFormatter&) = delete;
    PhoneNumberFormatter& operator=(const PhoneNumberFormatter&) = delete;

    std::optional<int> maxDigits;
    std::shared_ptr<PhoneNumberCountry> currentCountry;
    std::weak_ptr<PhoneNumberFormatterDelegate> delegate;

    // The digits of the text, cut to maxDigits. Text that is not empty but holds no digit
    // gives "" and tells the delegate 0.1 s later on the main queue (when the formatter
    // and the delegate still exist).
    std::string format(const std::optional<std::string>& text);
    // "+", the country's code and the digits; "" without text or country.
    std::string fullNumber(const std::optional<std::string>& text) const;

private:
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace velmora
