#pragma once

#include "UI/Screens/Onboarding/Logic/NavigationWindow.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QVBoxLayout;

namespace velmora {

class AlwaysOnStatusView;
class NavigationControls;
class RadialGradientLayer;

// The navigation window on screen: a toolbar with the back and forward buttons, the
// current screen in a shadowed card, and the always-on banner below it. A close from the
// window manager counts as the close button.
class NavigationWindowView : public QWidget, public NavigationWindowPresenter {
public:
    // A new window with its history, and the always-on banner under its card when one is
    // given (the window takes it).
    static std::shared_ptr<NavigationWindow> makeWindow(AlwaysOnStatusView* banner = nullptr);

    NavigationWindowView();
    ~NavigationWindowView() override;

    std::weak_ptr<NavigationWindow> window;

    // The always-on banner under the card (none until one is given); the window takes it.
    // Each screen shown sets its reason (the critical-version screen offers the download
    // page) and renders the last status again.
    void setBanner(AlwaysOnStatusView* banner);
    AlwaysOnStatusView* banner() const { return banner_; }
    NavigationControls* navigationControls() const { return controls_; }
    QWidget* currentScreenView() const { return screen_; }

    // NavigationWindowPresenter
    void refresh(const NavigationWindowRefresh& refresh) override;
    void closeWindow() override;
    void showWindow() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    // The window, laid out and placed, is about to be mapped: the server shows it from its first frame.
    void showEvent(QShowEvent* event) override;
    // Keeps the backdrop under the screen while the screen moves or changes size.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void detachScreen();
    // Draws the shown screen's backdrop across the card when the screen is narrower.
    void placeBackdrop();
    void followScreen();
    // Over the key window the member was in, else in the middle of the screen.
    void centreOver(QWidget* previousKey);

    NavigationControls* controls_;
    QWidget* toolbar_;
    QWidget* card_;
    QVBoxLayout* cardLayout_;
    RadialGradientLayer* cardGlow_;
    QLabel* cardSideImage_;
    QPoint sideImageOrigin_;
    QVBoxLayout* bannerSlot_;
    AlwaysOnStatusView* banner_ = nullptr;
    QPointer<QWidget> screen_;
};

} // namespace velmora
