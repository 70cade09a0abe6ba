#include "Common/Logic/AttributedText.h"

namespace velmora {

std::string AttributedText::string() const {
    std::string text;
    for (const auto& run : runs) {
        text += run.text;
    }
    return text;
}

} // namespace velmora
