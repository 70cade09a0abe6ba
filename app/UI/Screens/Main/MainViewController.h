#pragma once

#include "UI/Screens/Main/Logic/MainViewActionsHandler.h"
#include "UI/Screens/Main/Logic/MainViewControllerDataProvider.h"
#include "UI/Screens/Main/MainViewFactory.h"

#include "platform/concurrency/NotificationCenter.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

// The popover's main screen: the connection status panel, the gateway list (or the
// device-posture banner in its place), the action bar and the always-on banner. It lays
// them out, asks the data provider for fresh content whenever something relevant
// changes, and applies the answer.
class MainViewController : public QWidget {
public:
    using SendEvent = std::function<void(const std::string& category, const std::string& action)>;

    MainViewController(std::shared_ptr<MainViewControllerDataProvider> dataProvider,
                       std::shared_ptr<MainViewActionsHandler> actionsHandler, SendEvent tallyra,
                       std::unique_ptr<MainViewFactory> viewFactory, QWidget* parent = nullptr);
    ~MainViewController() override;

    void loadData() { reloadContent(); }
    void didLogout();
    void reloadContent();

    ConnectionStatusView* connectionStatusView() const { return connectionStatusView_; }
    MainListView* mainListView() const { return mainListView_; }
    NonCompliantDeviceView* nonCompliantDeviceView() const { return nonCompliantDeviceView_; }
    ActionBarView* actionBarView() const { return actionBarView_; }
    AlwaysOnStatusView* alwaysOnView() const { return alwaysOnView_; }
    const std::shared_ptr<MainViewControllerDataProvider>& dataProvider() const { return dataProvider_; }

    static constexpr int popoverWidth = 320;
    static constexpr int popoverHeight = 480;

    // The popover's width, and the height of what it shows up to popoverHeight
    // (PopoverHeight): the list scrolls beyond.
    QSize sizeHint() const override;
    // The popover's width is fixed and its height is the hint's, wrapped banner and all: the
    // window's layout takes the hint, and never asks a height for a width, which it would
    // sum from the list's plain hint and not from the rows the list holds.
    bool hasHeightForWidth() const override { return false; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setUpViews();
    void observeNotifications();
    void wireActionBar();

    std::shared_ptr<MainViewControllerDataProvider> dataProvider_;
    std::shared_ptr<MainViewActionsHandler> actionsHandler_;
    SendEvent tallyra_;
    std::unique_ptr<MainViewFactory> viewFactory_;
    ConnectionStatusView* connectionStatusView_ = nullptr;
    MainListView* mainListView_ = nullptr;
    NonCompliantDeviceView* nonCompliantDeviceView_ = nullptr;
    ActionBarView* actionBarView_ = nullptr;
    AlwaysOnStatusView* alwaysOnView_ = nullptr;
    std::vector<platform::ObserverToken> observers_;
    // Set while the screen exists: reload actions and closures check it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The app coordinator's main-screen builder: the actions handler, the data provider
// (attached to the three gateway providers and observing), the analytics helper, the view
// factory and the screen, in that order.
std::unique_ptr<MainViewController> makeMainViewController(std::weak_ptr<MainViewActionsHandlerDelegate> delegate,
                                                           MainScreenServices services);

} // namespace velmora
