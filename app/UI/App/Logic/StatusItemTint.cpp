#include "UI/App/Logic/StatusItemTint.h"

#include "Common/Logic/Contrast.h"

namespace velmora {

StatusItemTint::Glyph StatusItemTint::glyph(const Color& panel) {
    // A translucent panel colour says nothing about what shows through it: taken as it is.
    return Contrast::ratio(darkGlyph, panel) > Contrast::ratio(lightGlyph, panel) ? Glyph::dark : Glyph::light;
}

std::string StatusItemTint::imageName(const std::string& stateImage, Glyph glyph) {
    return glyph == Glyph::dark ? stateImage + "Dark" : stateImage;
}

} // namespace velmora
