#include "Core/AppFont.h"

#include <array>

namespace velmora {

namespace {
const std::array<std::string, 9>& texts() {
    static const std::array<std::string, 9> values{
        "SF Pro Text Regular",
        "SF Pro Text Light",
        "SF Pro Text Medium",
        "SF Pro Text Bold",
        "SF Pro Text Semibold",
        "SF Pro Display Regular",
        "SF Pro Display Medium",
        "SF Pro Display Bold",
        "SF Mono Regular",
    };
    return values;
}
} // namespace

const std::string& fontName(AppFont value) { return texts().at(static_cast<size_t>(value)); }

std::optional<AppFont> appFontFromRawValue(const std::string& text) {
    for (size_t i = 0; i < texts().size(); ++i) {
        if (texts()[i] == text) return static_cast<AppFont>(i);
    }
    return std::nullopt;
}

} // namespace velmora
