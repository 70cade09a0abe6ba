#include "UI/Screens/Preferences/SettingsScreenView.h"

#include "Common/Views/Support/WindowTheme.h"
#include "Core/LocalizedString.h"
#include "UI/App/UnavailableScreensFactory.h"
#include "UI/Screens/Dialogs/AlertSheets.h"
#include "UI/Screens/Dialogs/BasicWindow.h"
#include "UI/Screens/Dialogs/DialogViewController.h"

#include <QVBoxLayout>

namespace velmora {

namespace {

AlertStyle alertStyle(SettingsScreenPresenting::Style style) {
    switch (style) {
        case SettingsScreenPresenting::Style::warning: return AlertStyle::warning;
        case SettingsScreenPresenting::Style::informational: return AlertStyle::informational;
        case SettingsScreenPresenting::Style::critical: return AlertStyle::critical;
    }
    return AlertStyle::informational;
}

// Forwards the decisions' requests to the screen while it exists.
class ScreenPresenter final : public GeneralSettingsPresenting {
public:
    explicit ScreenPresenter(SettingsScreenView* view) : view_(view) {}
    void reloadSettings() override {
        if (view_) view_->reloadSettings();
    }
    void presentAlertSheet(const std::string& title, const std::string& message, Style style) override {
        if (view_) view_->presentAlertSheet(title, message, style);
    }
    void presentConfirmationSheet(const std::string& title, const std::string& message, Style style,
                                  std::vector<Button> buttons) override {
        if (view_) view_->presentConfirmationSheet(title, message, style, std::move(buttons));
    }
    void presentAlwaysOnDialog(std::function<void()> onEnable, std::function<void()> onLater,
                               std::function<void()> onClose) override {
        if (view_) view_->presentAlwaysOnDialog(std::move(onEnable), std::move(onLater), std::move(onClose));
    }

private:
    QPointer<SettingsScreenView> view_;
};

} // namespace

SettingsScreenView::SettingsScreenView(QWidget* parent)
    : QWidget(parent), settingsView_(new SettingsStackView),
      settingsScrollView_(new ScrollableView(settingsView_, QMargins(20, 28, 20, 20))),
      presenter_(std::make_shared<ScreenPresenter>(this)) {
    settingsView_->setSpacing(8);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(settingsScrollView_);
}

SettingsScreenView::~SettingsScreenView() {
    if (alertWindow_) {
        alertWindow_->onClose = nullptr;
        alertWindow_->close();
    }
}

void SettingsScreenView::reloadSettings() {
    if (itemSource_) settingsView_->setItems(itemSource_());
}

void SettingsScreenView::presentAlertSheet(const std::string& title, const std::string& message,
                                           SettingsScreenPresenting::Style style) {
    lastSheet_ = velmora::presentAlertSheet(this, title, message, false, {}, alertStyle(style));
    WindowTheme::applyToAlert(lastSheet_.data());
}

void SettingsScreenView::presentConfirmationSheet(const std::string& title, const std::string& message,
                                                  SettingsScreenPresenting::Style style,
                                                  std::vector<SettingsScreenPresenting::Button> buttons) {
    std::vector<ConfirmationButton> list(buttons.begin(), buttons.end());
    auto* sheet = velmora::presentConfirmationSheet(this, title, message, alertStyle(style), list);
    lastSheet_ = sheet;
    WindowTheme::applyToAlert(sheet);
    if (!sheet) {
        // Nowhere to ask: the change is not made, and the row shows the stored state again.
        reloadSettings();
        return;
    }
    // A sheet closed without an answer leaves the setting as it was; so does the row.
    QPointer<SettingsScreenView> self(this);
    QObject::connect(sheet, &QDialog::finished, sheet, [self, sheet] {
        if (self && !sheet->clickedButton()) self->reloadSettings();
    });
}

void SettingsScreenView::presentAlwaysOnDialog(std::function<void()> onEnable, std::function<void()> onLater,
                                               std::function<void()> onClose) {
    if (alertWindow_) {
        alertWindow_->onClose = nullptr;
        alertWindow_->close();
    }
    auto* window = new BasicWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    // A window of its own on the desktop: named as the program's other windows, so its
    // title bar and the task list do not show an empty name.
    window->setWindowTitle("Velmora");
    QPointer<BasicWindow> weak(window);
    // The buttons close the window quietly first, then act; the close button only reloads.
    auto closing = [weak](std::function<void()> action) {
        return [weak, action] {
            if (weak) {
                weak->onClose = nullptr;
                weak->close();
            }
            if (action) action();
        };
    };
    window->setContentView(new DialogViewController(
        localizedString("preferences_general_screen_always_on_vpn_alert_title"),
        localizedString("preferences_general_screen_always_on_vpn_alert_subtitle"),
        {localizedString("enable"), closing(std::move(onEnable))},
        DialogViewController::Action{localizedString("maybe_later"), closing(std::move(onLater))}));
    window->onClose = [weak, onClose] {
        if (onClose) onClose();
        if (weak) {
            weak->onClose = nullptr;
            weak->close();
        }
    };
    alertWindow_ = window;
    UnavailableScreensFactory::bringToFront(window);
}

} // namespace velmora
