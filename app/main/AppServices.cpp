#include "main/AppServices.h"

#include "Core/Logger/LogFactory.h"

#include "platform/CurrentValueSubject.h"

namespace velmora {

AppShell::Services makeAppServices() {
    AppShell::Services services;
    services.appSettings = std::make_shared<AppSettings>();
    services.deepLinkManager = std::make_shared<DeepLinkManager>();
    static platform::CurrentValueSubject<AppState> state(AppState::disconnected());
    services.appState = state.eraseToAnyPublisher();
    services.currentStatus = [] { return VPNStatus::disconnected(); };
    services.coordinator.hasCurrentUser = [] { return false; };
    services.revealActivityLog = [] { LogFactory::sharedLogger()->revealLogFile(); };
    return services;
}

} // namespace velmora
