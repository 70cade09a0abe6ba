#include "Auth/LocalPasscodeValidator.h"

#include "Auth/LocalAuthenticatorError.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>

namespace velmora {

std::size_t LocalPasscodeValidator::characterCount(const std::string& text) {
    if (text.empty()) return 0;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    if (U_FAILURE(status) || !iterator) return static_cast<std::size_t>(unicode.countChar32());
    iterator->setText(unicode);
    std::size_t count = 0;
    for (int32_t at = iterator->next(); at != icu::BreakIterator::DONE; at = iterator->next()) ++count;
    return count;
}

void LocalPasscodeValidator::validate(const std::string& passcode) const {
    if (characterCount(passcode) < minimumLength) {
        throw LocalAuthenticatorError(LocalAuthenticatorError::Case::invalidPasscode);
    }
}

} // namespace velmora
