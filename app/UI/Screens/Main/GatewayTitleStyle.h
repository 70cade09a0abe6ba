#pragma once

#include "Common/Logic/LabelStyleGroup.h"

namespace velmora {

// The gateway rows' title: system 13 pt regular, white; a gateway's name is never markup.
class GatewayTitleStyle {
public:
    static const LabelStyleGroup& group();
    // At an alpha below 1 the whole title fades (rows of a disabled section).
    static AttributedText title(const std::optional<std::string>& name, double alpha = 1.0);
};

} // namespace velmora
