#pragma once

#include "Common/Views/Containers/ScrollableView.h"
#include "UI/Screens/Preferences/Logic/GeneralSettingsActions.h"
#include "UI/Screens/Dialogs/BasicWindow.h"
#include "UI/Screens/Preferences/SettingsStackView.h"

#include <QMessageBox>
#include <QPointer>
#include <functional>
#include <memory>

namespace velmora {

// The frame every settings tab shares: a settings stack (spacing 8) in a scrollable page,
// rebuilt by reloadSettings from the screen's item source, and the sheets the tab's
// decisions ask for. The decisions hold the screen through presenter(), weakly.
class SettingsScreenView : public QWidget {
public:
    explicit SettingsScreenView(QWidget* parent = nullptr);
    ~SettingsScreenView() override;

    SettingsStackView* settingsView() const { return settingsView_; }
    ScrollableView* settingsScrollView() const { return settingsScrollView_; }

    // Where the rows come from; reloadSettings asks it again each time.
    void setItemSource(std::function<std::vector<settings::Item>()> source) { itemSource_ = std::move(source); }
    void reloadSettings();

    // The screen as its decisions see it.
    std::shared_ptr<GeneralSettingsPresenting> presenter() const { return presenter_; }

    // The last sheet shown (tests), and the always-on dialog's window while it is open.
    QMessageBox* lastSheet() const { return lastSheet_; }
    BasicWindow* alertWindow() const { return alertWindow_; }

    void presentAlertSheet(const std::string& title, const std::string& message, SettingsScreenPresenting::Style style);
    void presentConfirmationSheet(const std::string& title, const std::string& message, SettingsScreenPresenting::Style style,
                                  std::vector<SettingsScreenPresenting::Button> buttons);
    void presentAlwaysOnDialog(std::function<void()> onEnable, std::function<void()> onLater, std::function<void()> onClose);

private:
    SettingsStackView* settingsView_;
    ScrollableView* settingsScrollView_;
    std::function<std::vector<settings::Item>()> itemSource_;
    std::shared_ptr<GeneralSettingsPresenting> presenter_;
    QPointer<QMessageBox> lastSheet_;
    QPointer<BasicWindow> alertWindow_;
};

} // namespace velmora
