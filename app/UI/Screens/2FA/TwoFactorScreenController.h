#pragma once

namespace velmora {

// What the navigation window asks of a two-factor screen: going back to it, and the close
// button pressed while it is current (only the recovery-codes screen is asked that).
class TwoFactorScreenController {
public:
    virtual ~TwoFactorScreenController() = default;
    virtual void prepareForReturn() {}
    virtual void handleCloseRequest() {}
};

} // namespace velmora
