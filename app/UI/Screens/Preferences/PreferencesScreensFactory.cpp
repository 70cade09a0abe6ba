#include "UI/Screens/Preferences/PreferencesScreensFactory.h"

#include "Common/Views/Labels/NSLabel.h"
#include "Core/LocalizedString.h"
#include "UI/Screens/Preferences/AccountViewController.h"
#include "UI/Screens/Preferences/AdvancedSettingsViewController.h"
#include "UI/Screens/Preferences/BiometricsViewController.h"
#include "UI/Screens/Preferences/GeneralSettingsViewController.h"
#include "UI/Screens/Preferences/Logic/SettingsRowBehaviour.h"

#include <QVBoxLayout>

namespace velmora {

namespace {
template <typename T>
std::shared_ptr<T> call(const std::function<std::shared_ptr<T>()>& make) {
    return make ? make() : nullptr;
}
} // namespace

QWidget* PreferencesScreensFactory::makeScreen(PreferencesToolbarItem item, const Context& context) const {
    if (auto plugged = screens.find(item); plugged != screens.end() && plugged->second) return plugged->second(context);
    switch (item) {
        case PreferencesToolbarItem::general: return makeGeneralSettingsScreen();
        case PreferencesToolbarItem::biometrics: return makeBiometricsScreen();
        case PreferencesToolbarItem::account: return makeAccountScreen(context);
        case PreferencesToolbarItem::advanced: return makeAdvancedSettingsScreen();
        case PreferencesToolbarItem::autoconnect:
        case PreferencesToolbarItem::vpnProtocol:
        case PreferencesToolbarItem::smartAccess: break;
    }
    return makeUnavailableScreen();
}

QWidget* PreferencesScreensFactory::makeGeneralSettingsScreen() const {
    auto makeThreatBlockManager = [this] {
        return std::make_shared<ThreatBlockManager>(call(services_.makeUserSettingsRepository),
                                                    call(services_.makeOrganizationSettingsRepository),
                                                    call(services_.makeThreatBlockDNSServersRepository));
    };
    auto launchAgent = services_.launchAgent;
    GeneralSettingsDataProvider::Dependencies provider;
    provider.threatBlockManager = makeThreatBlockManager();
    provider.alwaysOnVPNConfiguration = services_.killSwitchCondition;
    provider.deviceSettingsRepository = call(services_.makeDeviceSettingsRepository);
    provider.appSettings = call(services_.makeAppSettings);
    provider.appVersionStatus = services_.appVersionStatus;
    provider.isLaunchAtLoginEnabled = [launchAgent] { return launchAgent && launchAgent->isLaunchAtLoginEnabled(); };

    GeneralSettingsActions::Dependencies actions;
    actions.vpnStatus = services_.vpnStatus;
    actions.threatBlockManager = makeThreatBlockManager();
    actions.alwaysOnVPNConfiguration = services_.killSwitchConfiguration;
    actions.deviceSettingsRepository = call(services_.makeDeviceSettingsRepository);
    actions.userSettingsRepository = call(services_.makeUserSettingsRepository);
    actions.launchAgent = launchAgent;
    actions.tallyra = services_.tallyra;
    return new GeneralSettingsViewController(GeneralSettingsDataProvider::make(std::move(provider)),
                                             std::make_shared<GeneralSettingsActions>(std::move(actions)), services_.tallyra);
}

QWidget* PreferencesScreensFactory::makeBiometricsScreen() const {
    auto authenticator = services_.localAuthenticator;
    auto interactor = std::make_shared<BiometricsViewInteractor>(authenticator, services_.deleteVPNProfilePassword);
    BiometricsDataProvider::Dependencies provider;
    provider.biometricsAvailable = services_.biometricsAvailable;
    provider.hasPasscode = [authenticator] { return authenticator && authenticator->hasFallbackPasscode(); };
    provider.organizationSettingsRepository = call(services_.makeOrganizationSettingsRepository);
    return new BiometricsViewController(std::make_shared<BiometricsDataProvider>(std::move(provider)), interactor);
}

QWidget* PreferencesScreensFactory::makeAdvancedSettingsScreen() const {
    auto provider = std::make_shared<AdvancedSettingsDataProvider>(call(services_.makeUserSettingsRepository));
    AdvancedSettingsActions::Dependencies actions;
    actions.vpnStatus = services_.vpnStatus;
    actions.userSettingsRepository = call(services_.makeUserSettingsRepository);
    return new AdvancedSettingsViewController(provider, std::make_shared<AdvancedSettingsActions>(std::move(actions)),
                                              services_.tallyra);
}

QWidget* PreferencesScreensFactory::makeAccountScreen(const Context& context) const {
    AccountViewController::Dependencies dependencies;
    dependencies.email = services_.email;
    auto makeAppSettings = services_.makeAppSettings;
    dependencies.organizationId = [makeAppSettings]() -> std::optional<std::string> {
        auto settings = makeAppSettings ? makeAppSettings() : nullptr;
        return settings ? settings->organizationId() : std::nullopt;
    };
    dependencies.logout = services_.logout;
    dependencies.accountDataProvider = services_.accountDataProvider;
    dependencies.tallyra = services_.tallyra;
    return new AccountViewController(std::move(dependencies), context.twoFactorDelegate);
}

QWidget* PreferencesScreensFactory::makeUnavailableScreen() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("UnavailablePreferencesScreen"));
    auto* title = new NSLabel;
    title->setStyledText(SettingsRowStyles::sectionTitle(), localizedString("screen_not_available_title"));
    title->setAlignment(Qt::AlignHCenter);
    auto* message = new NSLabel;
    message->setStyledText(SettingsRowStyles::rowSubtitle(), localizedString("screen_not_available_message"));
    message->setAlignment(Qt::AlignHCenter);
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(24, 48, 24, 24);
    layout->setSpacing(8);
    layout->addWidget(title);
    layout->addWidget(message);
    layout->addStretch(1);
    return view;
}

} // namespace velmora
