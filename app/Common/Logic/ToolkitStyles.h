#pragma once

#include "Common/Logic/Color.h"
#include "Common/Logic/Font.h"
#include "Common/Logic/LabelStyle.h"

#include <optional>

namespace velmora {

// The configuration every text field starts with.
struct TextFieldConfig {
    std::optional<Font> font;
    Color textColor;
    Color placeholderColor;
    Color backgroundColor;

    static const TextFieldConfig& defaultConfig();
};

// The border of a bordered input (text input, phone input, list picker) by state.
struct InputBorder {
    double width = 0;
    Color color;

    // invalid wins over focus; a valid, unfocused input has a faint black hairline.
    static InputBorder forState(bool invalid, bool focused);
    friend bool operator==(const InputBorder&, const InputBorder&) = default;
};

// The frame constants shared by the text input and the phone input.
struct InputFrame {
    static constexpr double cornerRadius = 4.0;
    static constexpr double initialBorderWidth = 2.0;
    static constexpr Color spacerBackground = Color::rgb255(20, 24, 29);
};

// The title style of settings sections.
LabelStylePtr settingsSectionTitleStyle();

} // namespace velmora
