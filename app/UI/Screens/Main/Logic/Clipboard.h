#pragma once

#include <string>

namespace velmora {

// The desktop's clipboard: replaces its content with plain text.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual void setText(const std::string& text) = 0;
};

} // namespace velmora
