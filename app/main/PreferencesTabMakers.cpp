#include "main/PreferencesTabMakers.h"

#include "API/APIFactory.h"
#include "Auth/URLOpener.h"
#include "Composition/CoreFactory.h"
#include "LocalDatabase/Stores/LocalUsersStorage.h"
#include "Posture/TallyraHelper.h"
#include "UI/Screens/Main/Logic/AppGatewaysDataProvider.h"
#include "UI/Screens/Main/QtClipboard.h"
#include "UI/Screens/Preferences/AutoConnectViewController.h"
#include "UI/Screens/Preferences/SmartAccessViewController.h"
#include "UI/Screens/Preferences/VPNProtocolViewController.h"
#include "VPN/AutoConnectManager.h"

namespace velmora {

namespace {

std::shared_ptr<API> apiOf(CoreFactory& core) { return core.inputs().api ? core.inputs().api : APIFactory::shared(); }

// The gateway-aware analytics sender the tabs report through.
std::shared_ptr<TallyraHelper> tallyraHelperOf(CoreFactory& core) {
    return std::make_shared<TallyraHelper>(
        Tallyra::Dependencies{apiOf(core), std::make_shared<LocalUsersStorage>(core.inputs().database), nullptr},
        core.sharedServersRepository(), core.connectionControl(), core.makeUserSettingsRepository());
}

QWidget* makeAutoConnectScreen(CoreFactory& core) {
    auto servers = core.sharedServersRepository();
    std::shared_ptr<AppStateProviding> appState = core.appStateManager();
    auto tallyra = tallyraHelperOf(core);
    AutoConnectViewModel::Dependencies d;
    d.ssidProvider = core.ssidProvider();
    std::weak_ptr<AutoConnectManager> manager = core.autoConnectManager();
    d.evaluateTrustedWiFi = [manager](const std::string& ssid) {
        if (auto strong = manager.lock()) strong->evaluateTrustedWiFi(ssid);
    };
    d.userSettingsRepository = core.makeUserSettingsRepository();
    // The same gateway sections the main window lists, read afresh.
    d.autoConnectDataProvider = std::make_shared<AutoConnectDataProvider>(
        std::make_shared<OrganizationGatewaysDataProvider>(servers, appState),
        std::make_shared<PinnedGatewaysDataProvider>(servers, appState),
        std::make_shared<SharedGatewaysDataProvider>(servers, appState));
    d.alwaysOnVPNConfiguration = core.alwaysOnVPNConfiguration();
    d.serverBundles = servers;
    d.tallyra = tallyra;
    d.trackGatewaySelection = [tallyra](const clientapi::ServerBundle& bundle) {
        tallyra->trackVPNEvent(TallyraAction::selectTheGateway, bundle);
    };
    return new AutoConnectViewController(AutoConnectViewModel::make(std::move(d)));
}

QWidget* makeVPNProtocolScreen(CoreFactory& core) {
    auto provider = std::make_shared<VPNProtocolDataProvider>(core.makeUserSettingsRepository());
    auto interactor = std::make_shared<VPNProtocolViewInteractor>(core.makeUserSettingsRepository(), core.connectionControl());
    auto model = std::make_shared<VPNProtocolScreenModel>(provider, interactor, tallyraHelperOf(core));
    return new VPNProtocolViewController(std::move(model));
}

QWidget* makeSmartAccessScreen(CoreFactory& core) {
    auto model = SmartAccessViewModel::make(core.makeUserSettingsRepository(), std::make_shared<QtClipboard>(),
                                            std::make_shared<XdgURLOpener>());
    CoreFactory* factory = &core;
    std::weak_ptr<SmartAccessNameUpdateManager> updates = core.smartAccessNameUpdateManager();
    auto editor = std::make_unique<SmartAccessInputWindowController>(
        apiOf(core), [factory] { return factory->makeUserSettingsRepository(); },
        [updates] {
            if (auto strong = updates.lock()) strong->update(true);
        });
    return new SmartAccessViewController(std::move(model), std::move(editor));
}

} // namespace

std::map<PreferencesToolbarItem, PreferencesScreensFactory::ScreenMaker> makePreferencesTabMakers(CoreFactory& core) {
    CoreFactory* factory = &core;
    return {
        {PreferencesToolbarItem::autoconnect, [factory](const PreferencesScreensFactory::Context&) { return makeAutoConnectScreen(*factory); }},
        {PreferencesToolbarItem::vpnProtocol, [factory](const PreferencesScreensFactory::Context&) { return makeVPNProtocolScreen(*factory); }},
        {PreferencesToolbarItem::smartAccess, [factory](const PreferencesScreensFactory::Context&) { return makeSmartAccessScreen(*factory); }},
    };
}

} // namespace velmora
