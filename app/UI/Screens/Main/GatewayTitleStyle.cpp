#include "UI/Screens/Main/GatewayTitleStyle.h"

namespace velmora {

const LabelStyleGroup& GatewayTitleStyle::group() {
    static const LabelStyleGroup shared(LabelStyle::make(Font::system(13), Color::white()));
    return shared;
}

AttributedText GatewayTitleStyle::title(const std::optional<std::string>& name) {
    return name ? group().renderLiteral(*name) : AttributedText{};
}

} // namespace velmora
