#pragma once

#include "Models/DSPRuleResult.h"

#include <optional>
#include <string>
#include <vector>

namespace velmora {

// One evaluation of this device, as posted to the service. A result list is absent exactly
// when its rules list was.
class DSPResults {
public:
    DSPResults() = default;
    DSPResults(std::string deviceIdentifier, std::string platformIdentifier, std::string appVersion,
               std::optional<std::vector<DSPVersionResult>> versionResults,
               std::optional<std::vector<DSPBoolResult>> stringResults,
               std::optional<std::vector<DSPBoolResult>> booleanResults,
               std::optional<std::vector<DSPTextResult>> arrayResults)
        : deviceIdentifier(std::move(deviceIdentifier)),
          platformIdentifier(std::move(platformIdentifier)),
          appVersion(std::move(appVersion)),
          versionResults(std::move(versionResults)),
          stringResults(std::move(stringResults)),
          booleanResults(std::move(booleanResults)),
          arrayResults(std::move(arrayResults)) {}

    std::string deviceIdentifier;
    std::string platformIdentifier;
    std::string appVersion;
    std::optional<std::vector<DSPVersionResult>> versionResults;
    std::optional<std::vector<DSPBoolResult>> stringResults;
    std::optional<std::vector<DSPBoolResult>> booleanResults;
    std::optional<std::vector<DSPTextResult>> arrayResults;

    friend bool operator==(const DSPResults&, const DSPResults&) = default;
};

} // namespace velmora
