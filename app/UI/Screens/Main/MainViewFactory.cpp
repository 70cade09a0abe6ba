#include "UI/Screens/Main/MainViewFactory.h"

#include "platform/concurrency/CurrentValueSubject.h"

namespace velmora {

ConnectionStatusView* MainViewFactory::makeConnectionStatusView() {
    auto model = ConnectionStatusInnerViewModel::make(services_.appStateManager, services_.connectionHelper,
                                                      services_.organizationSettingsRepository,
                                                      services_.userSettingsRepository, services_.clipboard);
    return new ConnectionStatusView(new ConnectionStatusInnerView(model));
}

NonCompliantDeviceView* MainViewFactory::makeNonCompliantDeviceView() {
    auto load = services_.loadUserServicesCredentials;
    if (!load) load = [] { return platform::Promise<void>::resolved(); };
    auto model = PostureBannerModel::make({services_.dspComplianceChecker, load, services_.appSettings});
    return new NonCompliantDeviceView(model);
}

AlwaysOnStatusView* MainViewFactory::makeAlwaysOnView() {
    auto model = std::make_shared<AlwaysOnBannerModel>(services_.pauseKillSwitch, services_.deviceSettingsRepository,
                                                       services_.urlOpener);
    platform::Publisher<AlwaysOnStatus> statuses =
        services_.alwaysOnStatus ? *services_.alwaysOnStatus
                                 : platform::Publisher<AlwaysOnStatus>(platform::CurrentValueSubject<AlwaysOnStatus>(AlwaysOnStatus::off()));
    return new AlwaysOnStatusView(model, statuses);
}

} // namespace velmora
