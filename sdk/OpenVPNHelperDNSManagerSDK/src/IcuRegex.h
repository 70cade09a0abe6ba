#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace dnsmanager {

// A regular expression in ICU syntax (the syntax of the patterns this tool was written
// with). ICU matches without recursion on the C stack, so outside input of any length
// is safe to search; a pattern that fails to build, or a search that exceeds ICU's
// limits, counts as no match.
class IcuRegex {
public:
    explicit IcuRegex(const char* pattern);
    ~IcuRegex();
    IcuRegex(const IcuRegex&) = delete;
    IcuRegex& operator=(const IcuRegex&) = delete;

    // The first match anywhere in the text: group 0 and every capture group (empty when a group took no part).
    std::optional<std::vector<std::string>> firstMatch(std::string_view text) const;
    bool matches(std::string_view text) const { return firstMatch(text).has_value(); }

private:
    std::unique_ptr<icu::RegexPattern> pattern_;
};

} // namespace dnsmanager
