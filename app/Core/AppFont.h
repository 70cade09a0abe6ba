#pragma once

#include <optional>
#include <string>

namespace velmora {

// The font names of the user interface.
enum class AppFont {
    sfProTextRegular,
    sfProTextLight,
    sfProTextMedium,
    sfProTextBold,
    sfProTextSemibold,
    sfProDisplayRegular,
    sfProDisplayMedium,
    sfProDisplayBold,
    sfMonoRegular,
};

// The case's text (also its raw value).
const std::string& fontName(AppFont value);
// The case whose text this is.
std::optional<AppFont> appFontFromRawValue(const std::string& text);

} // namespace velmora
