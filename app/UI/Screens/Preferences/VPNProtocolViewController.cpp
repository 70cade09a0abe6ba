#include "UI/Screens/Preferences/VPNProtocolViewController.h"

#include <QPointer>

namespace velmora {

VPNProtocolViewController::VPNProtocolViewController(std::shared_ptr<VPNProtocolScreenModel> model, QWidget* parent)
    : SettingsScreenView(parent), model_(std::move(model)) {
    setObjectName(QStringLiteral("VPNProtocolViewController"));
    QPointer<VPNProtocolViewController> self(this);
    setItemSource([self]() { return self ? self->items_ : std::vector<settings::Item>{}; });
    model_->onItems = [self](std::vector<settings::Item> items) {
        if (!self) return;
        self->items_ = std::move(items);
        self->reloadSettings();
    };
    model_->onConfirmation = [self](const std::string& title, const std::string& message, SettingsScreenPresenting::Style style,
                                    std::vector<SettingsScreenPresenting::Button> buttons) {
        if (self) self->presentConfirmationSheet(title, message, style, std::move(buttons));
    };
    model_->viewDidLoad();
}

VPNProtocolViewController::~VPNProtocolViewController() {
    model_->onItems = nullptr;
    model_->onConfirmation = nullptr;
}

} // namespace velmora
