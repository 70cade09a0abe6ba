#pragma once

#include "platform/system/Bundle.h"

#include <optional>
#include <string>

namespace velmora {

// The bundle's name: "CFBundleName" when it is a text, else the last non-empty
// dot-separated component of the identifier, else none.
std::optional<std::string> bundleName(const platform::Bundle& bundle);
std::optional<std::string> shortVersionString(const platform::Bundle& bundle);
std::optional<std::string> buildVersion(const platform::Bundle& bundle);
std::optional<std::string> infoString(const platform::Bundle& bundle, const std::string& key);

} // namespace velmora
