/*
 * Shows one screen at a time and keeps browser-like history around it. navigate, goBack and
 * goForward move entries between the two stacks and the current screen, then refreshWindow brings
 * the visible window in line. The widgets live in the stacked layout while history entries hold
 * only weak pointers, so an entry that is dropped for good must go through discard to free its
 * widget. Closing runs through closeEvent, where isButtonAction_ tells the user's close button
 * from a close made by code.
 */
#include "UI/Screens/2FA/TwoFactorWindow.h"

#include "UI/Screens/2FA/TwoFactorScreenController.h"
#include "UI/Screens/2FA/TwoFactorViews.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QScreen>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace velmora {

TwoFactorWindow::TwoFactorWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("Velmora"));
    TwoFactorViews::paintBackground(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    navigationControls_ = new QWidget;
    auto* controls = new QHBoxLayout(navigationControls_);
    controls->setContentsMargins(8, 4, 8, 4);
    controls->setSpacing(4);
    backButton_ = TwoFactorViews::makeLinkButton("\u2039", 18, 18, nullptr, Font::system(15));
    forwardButton_ = TwoFactorViews::makeLinkButton("\u203A", 18, 18, nullptr, Font::system(15));
    connect(backButton_, &QPushButton::clicked, this, [this] { goBack(); });
    connect(forwardButton_, &QPushButton::clicked, this, [this] { goForward(); });
    controls->addWidget(backButton_);
    controls->addWidget(forwardButton_);
    controls->addStretch(1);
    navigationControls_->setFixedHeight(26);
    layout->addWidget(navigationControls_);
    container_ = new QWidget;
    container_->setFixedSize(TwoFactorViews::screenWidth, TwoFactorViews::screenHeight);
    stack_ = new QStackedLayout(container_);
    layout->addWidget(container_);
    // Hidden until refreshWindow finds somewhere to go back or forward to.
    navigationControls_->hide();
}

TwoFactorWindow::~TwoFactorWindow() {
    // Screens may hold spinners over their own views; let them go before the stacks do.
    backStack_.clear();
    forwardStack_.clear();
    currentScreen_.reset();
}

QWidget* TwoFactorWindow::controllerFor(const TwoFactorScreen& screen) {
    // The earliest-added data source that answers wins.
    QWidget* answer = nullptr;
    // Walks from the last added source to the first, letting each later answer replace the one
    // before. Every source is asked, even if its widget is then thrown away: with A, B and C added
    // in that order and only B and C answering, C's widget is built, then deleted when B answers.
    for (auto it = dataSources_.rbegin(); it != dataSources_.rend(); ++it) {
        if (QWidget* controller = (*it)(screen)) {
            delete answer;
            answer = controller;
        }
    }
    // The stacked layout puts the widget under container_, which then owns it. With no answer the
    // caller stores an entry whose controller is null, so users of an entry must test the pointer.
    if (answer) stack_->addWidget(answer);
    return answer;
}

// The widget leaves the layout at once but is deleted later, because the call may come from a
// click handler of that same widget. An entry whose widget is already gone is skipped.
void TwoFactorWindow::discard(ScreenController& entry) {
    if (entry.controller) {
        stack_->removeWidget(entry.controller);
        entry.controller->deleteLater();
    }
}

void TwoFactorWindow::prepareForReturn(const ScreenController& entry) {
    if (auto* screen = dynamic_cast<TwoFactorScreenController*>(entry.controller.data())) screen->prepareForReturn();
}

// Clearing happens before the current screen is pushed, so that screen stays reachable. With A and
// B behind and C current, going to D leaves only C behind when clearing, and A, B and C otherwise.
void TwoFactorWindow::navigate(const TwoFactorScreen& screen, bool clearingBackStack) {
    if (clearingBackStack) {
        for (auto& entry : backStack_) discard(entry);
        backStack_.clear();
    }
    // Noted before the current screen is replaced: only a window that was empty gets centred, so
    // later steps leave it where the user moved it.
    const bool hadScreen = currentScreen_.has_value();
    if (currentScreen_) backStack_.push_back(*currentScreen_);
    // A new step ends the forward path, so those widgets are freed too.
    for (auto& entry : forwardStack_) discard(entry);
    forwardStack_.clear();
    currentScreen_ = ScreenController{screen, controllerFor(screen)};
    refreshWindow(!hadScreen);
}

void TwoFactorWindow::goBack() {
    if (backStack_.empty()) return;
    // A copy, because pop_back destroys the element.
    auto entry = backStack_.back();
    backStack_.pop_back();
    const bool hadScreen = currentScreen_.has_value();
    if (currentScreen_) forwardStack_.push_back(*currentScreen_);
    currentScreen_ = entry;
    refreshWindow(!hadScreen);
    // Runs after the refresh, so the screen is already the visible one when it prepares itself.
    // goForward makes no such call.
    prepareForReturn(entry);
}

void TwoFactorWindow::goForward() {
    if (forwardStack_.empty()) return;
    auto entry = forwardStack_.back();
    forwardStack_.pop_back();
    const bool hadScreen = currentScreen_.has_value();
    if (currentScreen_) backStack_.push_back(*currentScreen_);
    currentScreen_ = entry;
    refreshWindow(!hadScreen);
}

void TwoFactorWindow::popToLastNonTwoFactorScreen() {
    // Every screen of this window is a two-factor screen: the window is left empty.
    if (currentScreen_) discard(*currentScreen_);
    for (auto& entry : backStack_) discard(entry);
    backStack_.clear();
    currentScreen_.reset();
    // With no current screen this only hides the navigation bar; the window itself is not closed.
    // The next navigate will centre it again.
    refreshWindow(false);
}

void TwoFactorWindow::refreshWindow(bool shouldCenter) {
    if (!currentScreen_) {
        navigationControls_->hide();
        return;
    }
    auto presenting = presentingDelegate.lock();
    const bool above = presenting && presenting->keepsWindowAboveOthers();
    // Changing a window flag makes Qt hide the window, so it is done only on a real change and
    // before the show() below.
    if (above != keepsAboveOthers()) setWindowFlag(Qt::WindowStaysOnTopHint, above);
    if (currentScreen_->controller) stack_->setCurrentWidget(currentScreen_->controller);
    backButton_->setEnabled(!backStack_.empty());
    forwardButton_->setEnabled(!forwardStack_.empty());
    const bool recoveryCodesOrAlert = std::holds_alternative<twofactorscreen::ShowRecoveryCodes>(currentScreen_->screen) ||
                                      std::holds_alternative<twofactorscreen::ShowAlert>(currentScreen_->screen);
    // The bar stays hidden on the recovery-codes and alert screens even with history, so the user
    // cannot step away from them with it.
    navigationControls_->setVisible(!recoveryCodesOrAlert && (!backStack_.empty() || !forwardStack_.empty()));
    // The content is 350 high without the bar and 376 with it, so the window is fitted again after
    // the bar's visibility is set.
    adjustSize();
    show();
    raise();
    activateWindow();
    if (shouldCenter) {
        QWidget* other = QApplication::activeWindow();
        // This window may already be the active one after activateWindow(), and centring it over
        // itself would do nothing useful. Over another window at x 100 that is 900 wide, a 500
        // wide window goes to 100 + 400 / 2 = 300.
        if (other && other != this) {
            move(other->x() + (other->width() - width()) / 2, other->y() + (other->height() - height()) / 2);
        } else if (auto* screen = QApplication::primaryScreen()) {
            move(screen->availableGeometry().center() - rect().center());
        }
    }
}

void TwoFactorWindow::showWindow() {
    show();
    raise();
    activateWindow();
    if (auto* screen = QApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());
}

// close() delivers closeEvent before it returns, so the flag is false just for that event and set
// again for the next close by the user.
void TwoFactorWindow::closeWindow() {
    isButtonAction_ = false;
    close();
    isButtonAction_ = true;
}

void TwoFactorWindow::handleCloseButton() {
    // An empty window ignores the button.
    if (!currentScreen_) return;
    if (std::holds_alternative<twofactorscreen::ShowRecoveryCodes>(currentScreen_->screen)) {
        if (auto* screen = dynamic_cast<TwoFactorScreenController*>(currentScreen_->controller.data())) {
            screen->handleCloseRequest();
        }
        return;
    }
    // isButtonAction_ is still true here, so the delegates hear that the button closed the window.
    close();
}

void TwoFactorWindow::closeEvent(QCloseEvent* event) {
    // A close that no caller asked for came from the window's close button.
    if (isButtonAction_ && currentScreen_ &&
        std::holds_alternative<twofactorscreen::ShowRecoveryCodes>(currentScreen_->screen)) {
        // Ignoring the event keeps the window open; the screen decides what happens next.
        // closeWindow() passes this check because it clears the flag first.
        event->ignore();
        if (auto* screen = dynamic_cast<TwoFactorScreenController*>(currentScreen_->controller.data())) {
            screen->handleCloseRequest();
        }
        return;
    }
    QWidget::closeEvent(event);
    const bool byButton = isButtonAction_;
    // Works on copies of the flag and the list, so a delegate that registers another one while
    // being told does not disturb the loop. The last added hears first, and delegates that no
    // longer exist are skipped.
    auto delegates = navigationDelegates_;
    for (auto it = delegates.rbegin(); it != delegates.rend(); ++it) {
        if (auto delegate = it->lock()) delegate->navigationWindowDidClose(byButton);
    }
}

} // namespace velmora
