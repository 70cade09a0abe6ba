#pragma once

namespace velmora {

// Decides whether the window floats above others (modal-panel level).
class WindowPresentingDelegate {
public:
    virtual ~WindowPresentingDelegate() = default;
    virtual bool keepsWindowAboveOthers() = 0;
};

} // namespace velmora
