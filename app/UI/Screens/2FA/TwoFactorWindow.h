#pragma once

#include "UI/Screens/2FA/Logic/TwoFactorNavigationWindow.h"

#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QStackedLayout;

namespace velmora {

// The two-factor window: one screen at a time in a 500 by 350 card, with back and forward
// buttons above it. It asks its data sources for each screen's widget, keeps a back and a
// forward stack, and tells its delegates when it closes (and whether the close button did it).
class TwoFactorWindow : public QWidget {
public:
    using DataSource = std::function<QWidget*(const TwoFactorScreen&)>;
    struct ScreenController {
        TwoFactorScreen screen;
        QPointer<QWidget> controller;
    };

    explicit TwoFactorWindow(QWidget* parent = nullptr);
    ~TwoFactorWindow() override;

    void addDataSource(DataSource dataSource) { dataSources_.push_back(std::move(dataSource)); }
    void addNavigationDelegate(std::weak_ptr<TwoFactorNavigationWindowDelegate> delegate) {
        navigationDelegates_.push_back(std::move(delegate));
    }
    std::weak_ptr<TwoFactorNavigationWindowDelegate> presentingDelegate;

    void navigate(const TwoFactorScreen& screen, bool clearingBackStack);
    void goBack();
    void goForward();
    void popToLastNonTwoFactorScreen();
    // Closes as any caller would (the delegates hear it was not the close button).
    void closeWindow();
    // The close button: on the recovery-codes screen the screen is asked instead.
    void handleCloseButton();
    void showWindow();

    const std::optional<ScreenController>& currentScreen() const { return currentScreen_; }
    const std::vector<ScreenController>& backStack() const { return backStack_; }
    const std::vector<ScreenController>& forwardStack() const { return forwardStack_; }
    QPushButton* backButton() const { return backButton_; }
    QPushButton* forwardButton() const { return forwardButton_; }
    bool keepsAboveOthers() const { return windowFlags().testFlag(Qt::WindowStaysOnTopHint); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* controllerFor(const TwoFactorScreen& screen);
    void refreshWindow(bool shouldCenter);
    void discard(ScreenController& entry);
    void prepareForReturn(const ScreenController& entry);

    std::vector<DataSource> dataSources_;
    std::vector<std::weak_ptr<TwoFactorNavigationWindowDelegate>> navigationDelegates_;
    std::vector<ScreenController> backStack_;
    std::vector<ScreenController> forwardStack_;
    std::optional<ScreenController> currentScreen_;
    QWidget* navigationControls_;
    QPushButton* backButton_;
    QPushButton* forwardButton_;
    QWidget* container_;
    QStackedLayout* stack_;
    bool isButtonAction_ = true;
};

} // namespace velmora
