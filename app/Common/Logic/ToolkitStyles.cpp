#include "Common/Logic/ToolkitStyles.h"

#include "Common/Logic/Palette.h"

namespace velmora {

const TextFieldConfig& TextFieldConfig::defaultConfig() {
    static const TextFieldConfig config{Font::appFont(AppFont::sfProTextRegular, 13), Color::white(),
                                        Color::white(0.3), Color::rgb255(26, 30, 37)};
    return config;
}

InputBorder InputBorder::forState(bool invalid, bool focused) {
    if (invalid) {
        return InputBorder{1.0, Color::rgb255(255, 83, 83)};
    }
    if (focused) {
        return InputBorder{1.0, Color::rgb255(42, 133, 255)};
    }
    return InputBorder{0.5, Color::black(0.2)};
}

LabelStylePtr settingsSectionTitleStyle() {
    static const LabelStylePtr style =
        LabelStyle::make(Font::system(15, FontWeight::regular), palette::settingsText, TextAlignment::left);
    return style;
}

} // namespace velmora
