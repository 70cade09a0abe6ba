#pragma once

#include "UI/Screens/Main/Logic/Clipboard.h"

namespace velmora {

// The desktop clipboard through Qt.
class QtClipboard final : public Clipboard {
public:
    void setText(const std::string& text) override;
};

} // namespace velmora
