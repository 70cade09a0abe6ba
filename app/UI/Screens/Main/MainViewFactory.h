#pragma once

#include "UI/Screens/Main/ActionBarView.h"
#include "UI/Screens/Main/AlwaysOnStatusView.h"
#include "UI/Screens/Main/ConnectionStatusInnerView.h"
#include "UI/Screens/Main/MainListView.h"
#include "UI/Screens/Main/MainScreenServices.h"
#include "UI/Screens/Main/NonCompliantDeviceView.h"

namespace velmora {

// Makes the five views of the main screen's stack.
class MainViewFactoryProtocol {
public:
    virtual ~MainViewFactoryProtocol() = default;
    virtual ConnectionStatusView* makeConnectionStatusView() = 0;
    virtual MainListView* makeMainListView() = 0;
    virtual NonCompliantDeviceView* makeNonCompliantDeviceView() = 0;
    virtual ActionBarView* makeActionBarView() = 0;
    virtual AlwaysOnStatusView* makeAlwaysOnView() = 0;
};

class MainViewFactory final : public MainViewFactoryProtocol {
public:
    explicit MainViewFactory(MainScreenServices services) : services_(std::move(services)) {}

    ConnectionStatusView* makeConnectionStatusView() override;
    MainListView* makeMainListView() override { return new MainListView; }
    NonCompliantDeviceView* makeNonCompliantDeviceView() override;
    ActionBarView* makeActionBarView() override { return new ActionBarView; }
    AlwaysOnStatusView* makeAlwaysOnView() override;

    const MainScreenServices& services() const { return services_; }

private:
    MainScreenServices services_;
};

} // namespace velmora
