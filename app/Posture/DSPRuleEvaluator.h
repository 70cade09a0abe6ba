#pragma once

#include "Models/B2BUser.h"
#include "Core/DeviceFactsProvider.h"
#include "Models/DSPResults.h"
#include "Models/DSPRulesSet.h"

#include <optional>
#include <string>

namespace velmora {

// Turns a rules set into the values this device reports. It measures what each known rule
// names and reports it raw: the service, not the client, compares values with criteria.
// Stateless; safe on any thread.
class DSPRuleEvaluator {
public:
    DSPRuleEvaluator() = delete;

    static constexpr const char* platformIdentifier = "macos";
    static constexpr const char* unknownAppVersion = "x.x.x";

    static DSPResults evaluate(const std::optional<DSPRulesSet>& rulesSet, const std::optional<B2BUser>& user,
                               const DeviceFactsProvider& facts);
    // With this machine's facts.
    static DSPResults evaluate(const std::optional<DSPRulesSet>& rulesSet, const std::optional<B2BUser>& user);

    // The application's short version as three numbers: pieces between dots, empty ones
    // dropped, each a base-10 integer with an optional sign; pieces that do not parse are
    // dropped; fewer than three numbers give nothing, more are ignored.
    static std::optional<DSPVersion> parseShortVersion(const std::string& text);
};

} // namespace velmora
