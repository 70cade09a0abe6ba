#include "UI/Screens/Main/Logic/PopoverHeight.h"

#include <algorithm>

namespace velmora {

int PopoverHeight::height(int otherParts, int listContent) {
    return std::min(maximum, std::max(otherParts, 0) + std::max(listContent, 0));
}

bool PopoverHeight::listScrolls(int otherParts, int listContent) {
    return std::max(otherParts, 0) + std::max(listContent, 0) > maximum;
}

} // namespace velmora
