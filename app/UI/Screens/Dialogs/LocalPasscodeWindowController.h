#pragma once

#include "UI/Screens/Dialogs/LocalPasscodeViewController.h"
#include "Auth/LocalAuthenticatorUIPresenter.h"

#include <QPointer>
#include <QWidget>

#include <vector>

class QEventLoop;

namespace velmora {

// The passcode window: shows a purpose and runs modally until the handler accepts a
// passcode or the member closes the window. A show from inside a handler replaces the
// screen in the same window and runs a nested modal loop.
class LocalPasscodeWindowController : public QWidget {
public:
    LocalPasscodeWindowController();
    ~LocalPasscodeWindowController() override;

    void show(const LocalPasscodePurpose& purpose, LocalPasscodeHandler handler);
    LocalPasscodeViewController* contentViewController() const { return content_; }
    bool isRunningModal() const { return !loops_.empty(); }

protected:
    void closeEvent(QCloseEvent* event) override;
    // The window is as large as its screen, which grows while its error shows.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void endModal();

    QPointer<LocalPasscodeViewController> content_;
    std::vector<QEventLoop*> loops_;
};

} // namespace velmora
