#pragma once

namespace velmora {

// Told when the two-factor window closes.
class TwoFactorCoordinatorDelegate {
public:
    virtual ~TwoFactorCoordinatorDelegate() = default;
    // The window closed or a flow closed it (a flow's closeWindow calls it a second time).
    virtual void twoFactorCoordinatorDidFinish() = 0;
};

} // namespace velmora
