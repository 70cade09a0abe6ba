#pragma once

#include "platform/system/Bundle.h"

#include <map>
#include <optional>
#include <string>

namespace velmora {

// The user-visible text for a key: the English table first, then the main bundle's
// own table, else the key itself.
std::string localizedString(const std::string& key);
std::string localizedString(const std::string& key, const platform::Bundle& mainBundle);

// The whole English "Localizable" table, when it exists and holds only texts.
std::optional<std::map<std::string, std::string>> englishLocalizableTable();
std::optional<std::map<std::string, std::string>> englishLocalizableTable(const platform::Bundle& mainBundle);

// The text for an error code of the service: the text of the key "API_<code>", or of a
// key "API_<code>" continued by a non-digit ("API_401_..."; the exact key wins, then
// the first in key order), else unknownAPIErrorMessage(). "API_40" never answers 401.
std::string localizedAPIErrorMessage(long long code);
std::string localizedAPIErrorMessage(long long code, const platform::Bundle& mainBundle);

// The text of "API_UNKNOWN_ERROR".
const std::string& unknownAPIErrorMessage();

} // namespace velmora

namespace velmora {

// The localized template of the key with its one text argument in place of the first "%@"
// (the argument is inserted as it stands, never read as a template itself).
std::string localizedFormat(const std::string& key, const std::string& argument);

} // namespace velmora
