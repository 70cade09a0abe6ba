#pragma once

#include <functional>
#include <optional>
#include <string>

namespace velmora {

// The two-factor alert's texts and buttons.
struct TwoFactorAlertHeadlines {
    std::string title;
    std::string subtitle;
};

struct TwoFactorAlertAction {
    std::string title;
    std::function<void()> handler;  // may be empty: the button only closes the alert
};

// Asked by the alert to close it; the two-factor coordinator and the alert window's
// controller answer.
class TwoFactorAlertViewControllerDelegate {
public:
    virtual ~TwoFactorAlertViewControllerDelegate() = default;
    virtual void twoFactorAlertDidRequestClose() = 0;
};

// A pressed button: the alert closes first, then the action's handler runs.
void performTwoFactorAlertAction(TwoFactorAlertViewControllerDelegate* delegate, const TwoFactorAlertAction& action);

// One modal alert window's ending: a button closes it through the close request (its
// handler then runs, the close handler does not); any other close runs the close handler.
class TwoFactorAlertSession final : public TwoFactorAlertViewControllerDelegate {
public:
    explicit TwoFactorAlertSession(std::function<void()> closeWindow) : closeWindow_(std::move(closeWindow)) {}

    std::function<void()> closeHandler;

    void twoFactorAlertDidRequestClose() override;
    // The alert window closed, whatever closed it.
    void windowDidClose();

private:
    std::function<void()> closeWindow_;
    bool isClosedByButton_ = false;
    bool isClosed_ = false;
};

} // namespace velmora
