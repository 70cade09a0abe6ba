#pragma once

#include "LocalDatabase/Stores/LocalDeviceSettingsStorage.h"
#include "UI/Screens/Main/Logic/tests/MainScreenTestSupport.h"
#include "UI/Screens/Preferences/Logic/GeneralSettingsActions.h"

#include <string>
#include <vector>

namespace velmora::testing {

// A settings screen's view that records what it was asked and keeps the sheets' buttons
// for the test to press.
class RecordingSettingsView final : public GeneralSettingsPresenting {
public:
    void reloadSettings() override { log.push_back("reload"); }
    void presentAlertSheet(const std::string& title, const std::string& message, Style) override {
        log.push_back("alert " + title + " / " + message);
    }
    void presentConfirmationSheet(const std::string& title, const std::string& message, Style,
                                  std::vector<Button> list) override {
        log.push_back("confirm " + title + " / " + message);
        buttons = std::move(list);
    }
    void presentAlwaysOnDialog(std::function<void()> onEnable, std::function<void()> onLater,
                               std::function<void()> onClose) override {
        log.push_back("always-on dialog");
        buttons = {{"enable", std::move(onEnable)}, {"maybe_later", std::move(onLater)}, {"close", std::move(onClose)}};
    }
    // Presses the button at the position (the handler runs once).
    void press(size_t index) {
        auto handler = buttons.at(index).second;
        buttons.clear();
        if (handler) handler();
    }

    std::vector<std::string> log;
    std::vector<Button> buttons;
};

// The kill switch: its state is the stored device setting; pushes are counted, and the
// helper's answers to the member's changes wait in `answers` for the test to give.
class RecordingKillSwitch final : public AlwaysOnVPNConditionProvider, public AlwaysOnVPNConfigurationProtocol {
public:
    explicit RecordingKillSwitch(std::shared_ptr<DeviceSettingsRepository> settings) : settings_(std::move(settings)) {}
    bool isKillSwitchEnabled() const override {
        return settings_->isAlwaysOnVPNMandatory() || settings_->enableAlwaysOnVPN();
    }
    void setKillSwitchState() override { ++pushes; }
    void setKillSwitchStateAndReport(std::function<void(bool)> answered) override {
        ++pushes;
        answers.push_back(std::move(answered));
    }
    int pushes = 0;
    std::vector<std::function<void(bool)>> answers;

private:
    std::shared_ptr<DeviceSettingsRepository> settings_;
};

// The preferences' repositories over a real database in a private folder, a signed-in member.
class PreferencesTest : public MainScreenTest {
protected:
    void SetUp() override {
        MainScreenTest::SetUp();
        deviceSettings = std::make_shared<DeviceSettingsRepository>(std::make_shared<LocalDeviceSettingsStorage>(database()));
        appSettings = std::make_shared<AppSettings>(defaults_);
        killSwitch = std::make_shared<RecordingKillSwitch>(deviceSettings);
        threatBlock = std::make_shared<ThreatBlockManager>(settings, organizationSettings, nullptr);
    }
    static VPNStatus connected(clientapi::ServerProtocol protocol) {
        return VPNStatus::connected(7, "10.0.0.1", "gw.example", protocol, std::nullopt, std::nullopt);
    }
    static VPNStatus connecting(clientapi::ServerProtocol protocol) {
        return VPNStatus::connecting(7, "10.0.0.1", "gw.example", protocol);
    }

    std::shared_ptr<DeviceSettingsRepository> deviceSettings;
    std::shared_ptr<AppSettings> appSettings;
    std::shared_ptr<RecordingKillSwitch> killSwitch;
    std::shared_ptr<ThreatBlockManager> threatBlock;
    NotificationRecorder notifications;
};

} // namespace velmora::testing
