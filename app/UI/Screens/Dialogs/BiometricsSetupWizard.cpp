#include "UI/Screens/Dialogs/BiometricsSetupWizard.h"

#include "Core/LocalizedString.h"
#include "UI/Screens/Dialogs/OnboardingDialogView.h"

#include <QApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace velmora {

BiometricsSetupWizard::BiometricsSetupWizard(std::shared_ptr<LocalAuthenticator> localAuthenticator)
    : localAuthenticator_(std::move(localAuthenticator)) {}

BiometricsSetupWizard::~BiometricsSetupWizard() {
    if (alertWindow_) alertWindow_->deleteLater();
}

void BiometricsSetupWizard::setContent(QWidget* content) {
    auto* layout = alertWindow_->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    layout->addWidget(content);
    // A screen put into a window already on the screen stays hidden until it is shown, and
    // the layout gives a hidden widget no room: shown first, it is measured before the
    // window takes its size (else the window shrank to its smallest and the buttons covered
    // the description's second line).
    content->show();
    alertWindow_->adjustSize();
}

void BiometricsSetupWizard::start(std::function<void()>) {
    if (alertWindow_) alertWindow_->deleteLater();
    alertWindow_ = new QWidget(nullptr, Qt::Window);
    alertWindow_->setWindowTitle("Velmora");
    auto* layout = new QVBoxLayout(alertWindow_);
    layout->setContentsMargins(0, 0, 0, 0);
    std::weak_ptr<BiometricsSetupWizard> weak = weak_from_this();
    auto* dialog = new OnboardingDialogView(
        localizedString("biometrics_required_title"), localizedString("biometrics_required_description"),
        {localizedString("biometrics_required_action_title"),
         [weak] {
             auto self = weak.lock();
             if (!self || !self->localAuthenticator_) return;
             self->localAuthenticator_->enableBiometrics([weak] {
                 auto wizard = weak.lock();
                 if (wizard && wizard->localAuthenticator_->hasFallbackPasscode()) wizard->showCompletion();
             });
         }},
        OnboardingDialogView::Action{localizedString("biometrics_required_skip_title"), [weak] {
                                         auto self = weak.lock();
                                         if (self && self->alertWindow_) self->alertWindow_->close();
                                     }});
    dialog->setFixedWidth(420);
    setContent(dialog);
    alertWindow_->show();
    alertWindow_->raise();
    alertWindow_->activateWindow();
    if (QScreen* display = QApplication::primaryScreen()) {
        alertWindow_->move(display->availableGeometry().center() - alertWindow_->rect().center());
    }
}

void BiometricsSetupWizard::showCompletion() {
    if (!alertWindow_) return;
    std::weak_ptr<BiometricsSetupWizard> weak = weak_from_this();
    auto* dialog = new OnboardingDialogView(localizedString("biometrics_setup_completed_title"),
                                            localizedString("biometrics_setup_completed_description"),
                                            {localizedString("done"), [weak] {
                                                 auto self = weak.lock();
                                                 if (self && self->alertWindow_) self->alertWindow_->close();
                                             }});
    dialog->setFixedWidth(420);
    setContent(dialog);
}

} // namespace velmora
