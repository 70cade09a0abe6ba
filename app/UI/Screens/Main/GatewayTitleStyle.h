#pragma once

#include "Common/Logic/LabelStyleGroup.h"

namespace velmora {

// The gateway rows' title: system 13 pt regular, white; a gateway's name is never markup.
class GatewayTitleStyle {
public:
    static const LabelStyleGroup& group();
    static AttributedText title(const std::optional<std::string>& name);
};

} // namespace velmora
