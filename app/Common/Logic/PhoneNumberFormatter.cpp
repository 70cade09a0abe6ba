/*
 * Reduces typed text to digits for the field and joins them with the country's code for the full
 * number.
 */
#include "Common/Logic/PhoneNumberFormatter.h"

#include "platform/concurrency/DispatchQueue.h"

#include <chrono>

namespace velmora {

namespace {
// Keeps ASCII digits only: "+1 (23)" gives "123". Bytes of multi-byte UTF-8 characters fall
// outside this range and are dropped.
std::string digitsOf(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digits += c;
        }
    }
    return digits;
}
} // namespace

PhoneNumberFormatter::PhoneNumberFormatter() = default;

std::string PhoneNumberFormatter::format(const std::optional<std::string>& text) {
    if (!text || text->empty()) {
        return {};
    }
    std::string digits = digitsOf(*text);
    if (digits.empty()) {
        // The weak pointer expires with the formatter, so the delayed block can tell it is gone
        // without capturing this.
        std::weak_ptr<int> alive = alive_;
        std::weak_ptr<PhoneNumberFormatterDelegate> weakDelegate = delegate;
        platform::DispatchQueue::main()->asyncAfter(std::chrono::milliseconds(100), [alive, weakDelegate] {
            if (!alive.lock()) {
                return;
            }
            if (auto target = weakDelegate.lock()) {
                target->formatterDidRejectInput();
            }
        });
        return {};
    }
    // A negative limit means no limit; it is tested before the cast, which would turn it into a
    // huge number.
    if (maxDigits && *maxDigits >= 0 && digits.size() > static_cast<size_t>(*maxDigits)) {
        digits.resize(static_cast<size_t>(*maxDigits));
    }
    return digits;
}

std::string PhoneNumberFormatter::fullNumber(const std::optional<std::string>& text) const {
    if (!text || !currentCountry) {
        return {};
    }
    // Not cut to maxDigits: code "44" and "12 34" give "+441234".
    return "+" + currentCountry->code + digitsOf(*text);
}

} // namespace velmora
