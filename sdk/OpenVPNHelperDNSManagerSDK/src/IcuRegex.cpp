/*
 * Compiles a pattern once, in the constructor, and makes a new matcher from it for each search. A
 * failed compile leaves pattern_ null, which firstMatch checks first.
 */
#include "IcuRegex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace dnsmanager {

IcuRegex::IcuRegex(const char* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, parseError, status));
    if (U_SUCCESS(status)) {
        pattern_ = std::move(compiled);
    }
}

// Defined here because deleting the pattern needs the complete RegexPattern type, which the header
// only declares.
IcuRegex::~IcuRegex() = default;

std::optional<std::vector<std::string>> IcuRegex::firstMatch(std::string_view text) const {
    if (!pattern_) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to this string instead of copying it, so it must be a named variable that
    // outlives the matcher.
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(input, status));
    if (U_FAILURE(status) || !matcher) {
        return std::nullopt;
    }
    if (!matcher->find(status) || U_FAILURE(status)) {
        return std::nullopt;
    }
    std::vector<std::string> groups;
    // groupCount leaves out group 0, hence the <=: a pattern with two capture groups yields three
    // entries.
    for (int32_t i = 0; i <= matcher->groupCount(); ++i) {
        std::string group;
        matcher->group(i, status).toUTF8String(group);
        if (U_FAILURE(status)) {
            return std::nullopt;
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

} // namespace dnsmanager
