#pragma once

namespace velmora {

// Told after the window closed, with whether its close button caused it.
class NavigationWindowDelegate {
public:
    virtual ~NavigationWindowDelegate() = default;
    virtual void navigationWindowDidClose(bool isButtonAction) = 0;
};

} // namespace velmora
