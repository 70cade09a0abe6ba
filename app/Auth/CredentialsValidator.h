#pragma once

#include <optional>
#include <string>

namespace velmora {

// Form checks of the organization identifier and the e-mail address: whole-text ICU
// regular expressions.
class CredentialsValidator {
public:
    static const char* const organizationIdPattern;
    static const char* const emailPattern;

    bool isValidOrganizationId(const std::optional<std::string>& text) const;
    bool isValidEmail(const std::optional<std::string>& text) const;

    // True when the pattern matches the whole UTF-8 text.
    static bool matchesWhole(const char* pattern, const std::string& text);
};

} // namespace velmora
