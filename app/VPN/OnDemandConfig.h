#pragma once

#include "platform/tunnels/NEOnDemandRule.h"

#include <optional>

namespace velmora {

// The on-demand rules an attempt installs with its profile, and whether on-demand is on.
class OnDemandConfig {
public:
    OnDemandConfig(std::optional<platform::NEOnDemandRules> rules, bool enable)
        : rules(std::move(rules)), enable(enable) {}

    const std::optional<platform::NEOnDemandRules> rules;
    const bool enable;
};

} // namespace velmora
