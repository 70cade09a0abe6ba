#pragma once

#include "Auth/PasscodeValidator.h"

#include <cstddef>

namespace velmora {

// A new passcode needs at least 4 user-perceived characters; nothing else is asked.
class LocalPasscodeValidator final : public PasscodeValidator {
public:
    static constexpr std::size_t minimumLength = 4;
    void validate(const std::string& passcode) const override;
    // User-perceived characters (extended grapheme clusters) of a UTF-8 text.
    static std::size_t characterCount(const std::string& text);
};

} // namespace velmora
