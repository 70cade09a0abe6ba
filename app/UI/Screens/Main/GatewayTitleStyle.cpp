/*
 * Renders gateway names as literal text, opaque ones with a shared style and faded ones with a
 * style made per call.
 */
#include "UI/Screens/Main/GatewayTitleStyle.h"

namespace velmora {

const LabelStyleGroup& GatewayTitleStyle::group() {
    // Built on the first call and kept for the program's life.
    static const LabelStyleGroup shared(LabelStyle::make(Font::system(13), Color::white()));
    return shared;
}

AttributedText GatewayTitleStyle::title(const std::optional<std::string>& name, double alpha) {
    if (!name) return {};
    if (alpha >= 1.0) return group().renderLiteral(*name);
    LabelStyleGroup faded(LabelStyle::make(Font::system(13), Color::white(alpha)));
    return faded.renderLiteral(*name);
}

} // namespace velmora
