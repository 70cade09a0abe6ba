/*
 * Checks sign-in form input against two fixed patterns. Both public checks refuse missing or empty
 * text first and then go through matchesWhole, which takes the compiled pattern from a shared
 * cache and creates a matcher for that one call.
 */
#include "Auth/CredentialsValidator.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>
#include <unordered_map>

namespace velmora {

// Accepts ASCII letters, digits, dot, underscore and hyphen: "acme-01.dev" passes, while "acme
// corp" fails on the space.
const char* const CredentialsValidator::organizationIdPattern = "^([a-zA-Z0-9._-])+$";
const char* const CredentialsValidator::emailPattern =
    R"((?:[\p{L}0-9!#$%\&'*+/=?\^_`{|}~-]+(?:\.[\p{L}0-9!#$%\&'*+/=?\^_`{|}~-]+)*|"(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21\x23-\x5b\x5d-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])*")@(?:(?:[\p{L}0-9](?:[a-z0-9-]*[\p{L}0-9])?\.)+[\p{L}0-9](?:[\p{L}0-9-]*[\p{L}0-9])?|\[(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?|[\p{L}0-9-]*[\p{L}0-9]:(?:[\x01-\x08\x0b\x0c\x0e-\x1f\x21-\x5a\x53-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])+)\]))";

namespace {
// Compiled once per pattern; a compiled pattern is immutable and shared by threads.
const icu::RegexPattern* compiled(const char* pattern) {
    static std::mutex mutex;
    static std::unordered_map<const char*, std::unique_ptr<icu::RegexPattern>> cache;
    std::lock_guard lock(mutex);
    // The key is the pointer and not the text, so a pattern must be a constant that lives as long
    // as the cache.
    auto& entry = cache[pattern];
    if (!entry) {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        entry.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), parseError, status));
        // A failed compilation leaves a null entry, so the next call tries again.
        if (U_FAILURE(status)) entry.reset();
    }
    return entry.get();
}
} // namespace

bool CredentialsValidator::matchesWhole(const char* pattern, const std::string& text) {
    const icu::RegexPattern* regex = compiled(pattern);
    // Any ICU failure counts as no match, so the text is refused.
    if (!regex) return false;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
    std::unique_ptr<icu::RegexMatcher> matcher(regex->matcher(input, status));
    if (U_FAILURE(status) || !matcher) return false;
    bool whole = matcher->matches(status);
    return U_SUCCESS(status) && whole;
}

bool CredentialsValidator::isValidOrganizationId(const std::optional<std::string>& text) const {
    return text && !text->empty() && matchesWhole(organizationIdPattern, *text);
}

bool CredentialsValidator::isValidEmail(const std::optional<std::string>& text) const {
    return text && !text->empty() && matchesWhole(emailPattern, *text);
}

} // namespace velmora
