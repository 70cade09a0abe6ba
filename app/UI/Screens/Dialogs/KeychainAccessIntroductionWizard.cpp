/*
 * Opens a parentless window around one permission screen and runs the caller's completion when the
 * screen's model reports success.
 */
#include "UI/Screens/Dialogs/KeychainAccessIntroductionWizard.h"

#include "UI/Screens/Onboarding/Logic/PermissionScreenModel.h"
#include "UI/Screens/Onboarding/OnboardingStyle.h"
#include "UI/Screens/Onboarding/PermissionViewController.h"

#include <QApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace velmora {

KeychainAccessIntroductionWizard::~KeychainAccessIntroductionWizard() {
    if (window_) window_->deleteLater();
}

void KeychainAccessIntroductionWizard::start(std::function<void()> completion) {
    if (window_) window_->deleteLater();
    auto model = PermissionScreenModel::keychainAccess();
    std::weak_ptr<KeychainAccessIntroductionWizard> weak = weak_from_this();
    // The callback holds the wizard weakly, so the model does not keep it alive. The completion is
    // copied in and still runs when the wizard is gone; only the closing of the window is then
    // skipped.
    model->onSuccess = [weak, completion] {
        if (auto self = weak.lock(); self && self->window_) self->window_->close();
        if (completion) completion();
    };
    window_ = new QWidget(nullptr, Qt::Window);
    window_->setWindowTitle("Velmora");
    window_->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* screen = new PermissionViewController(model);
    screen->setFixedWidth(770);
    layout->addWidget(screen);
    window_->show();
    window_->raise();
    window_->activateWindow();
    if (QScreen* display = QApplication::primaryScreen()) {
        // Centre minus centre gives the top left corner: on a free area of 1920 x 1080 a window of
        // 770 x 600 goes to 959 - 384 = 575 and 539 - 299 = 240.
        window_->move(display->availableGeometry().center() - window_->rect().center());
    }
}

} // namespace velmora
