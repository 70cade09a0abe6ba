/*
 * Maps a font request to a family name and a numeric weight through one fixed table, without
 * checking what the system has installed.
 */
#include "Common/Logic/FontFaces.h"

namespace velmora {

namespace {
constexpr const char* kSans = "Inter";
constexpr const char* kDisplay = "Inter Display";
constexpr const char* kMono = "DejaVu Sans Mono";
} // namespace

FontFace fontFace(const Font& font) {
    if (!font.named) {
        // The enumerators of FontWeight hold the CSS numbers themselves, so the cast alone gives
        // the weight: semibold becomes 600.
        return FontFace{kSans, static_cast<int>(font.weight)};
    }
    // A named font's own weight field is ignored here.
    switch (*font.named) {
    case AppFont::sfProTextRegular: return FontFace{kSans, 400};
    case AppFont::sfProTextLight: return FontFace{kSans, 300};
    case AppFont::sfProTextMedium: return FontFace{kSans, 500};
    case AppFont::sfProTextBold: return FontFace{kSans, 700};
    case AppFont::sfProTextSemibold: return FontFace{kSans, 600};
    case AppFont::sfProDisplayRegular: return FontFace{kDisplay, 400};
    case AppFont::sfProDisplayMedium: return FontFace{kDisplay, 500};
    case AppFont::sfProDisplayBold: return FontFace{kDisplay, 700};
    case AppFont::sfMonoRegular: return FontFace{kMono, 400};
    }
    return FontFace{kSans, 400};
}

} // namespace velmora
