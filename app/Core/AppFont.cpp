/*
 * Turns font cases into their names and names back into cases, both through one table built on
 * first use.
 */
#include "Core/AppFont.h"

#include "Core/EnumTexts.h"

#include <array>

namespace velmora {

namespace {
const EnumTexts<AppFont, 9>& texts() {
    // The texts stand in enum order: the fourth, SF Pro Text Bold, lines up with the fourth case,
    // sfProTextBold.
    static const EnumTexts<AppFont, 9> table(std::array<std::string, 9>{
        "SF Pro Text Regular",
        "SF Pro Text Light",
        "SF Pro Text Medium",
        "SF Pro Text Bold",
        "SF Pro Text Semibold",
        "SF Pro Display Regular",
        "SF Pro Display Medium",
        "SF Pro Display Bold",
        "SF Mono Regular",
    });
    return table;
}
} // namespace

const std::string& fontName(AppFont value) { return texts().text(value); }

std::optional<AppFont> appFontFromRawValue(const std::string& text) { return texts().value(text); }

} // namespace velmora
