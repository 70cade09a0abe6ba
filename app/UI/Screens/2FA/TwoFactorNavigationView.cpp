#include "UI/Screens/2FA/TwoFactorNavigationView.h"

#include "UI/Screens/2FA/TwoFactorScreenController.h"
#include "UI/Screens/2FA/TwoFactorWindowController.h"

#include <QVBoxLayout>

namespace velmora {

TwoFactorNavigationView::TwoFactorNavigationView(QWidget* screen) : screen_(screen) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (screen) layout->addWidget(screen);
}

void TwoFactorNavigationView::prepareForReturn() {
    if (auto* controller = dynamic_cast<TwoFactorScreenController*>(screen_.data())) controller->prepareForReturn();
}

void TwoFactorNavigationView::handleCloseRequest() {
    if (auto* controller = dynamic_cast<TwoFactorScreenController*>(screen_.data())) controller->handleCloseRequest();
}

std::shared_ptr<NavigationController> TwoFactorNavigationView::make(const TwoFactorScreen& screen,
                                                                    const std::weak_ptr<TwoFactorCoordinator>& coordinator,
                                                                    const OrganizationIdStorage* organizationStore) {
    auto strong = coordinator.lock();
    auto* raw = new TwoFactorNavigationView(makeTwoFactorViewController(screen, strong.get(), organizationStore));
    QPointer<QWidget> guard(raw);
    // Its last holder may be the flow that a click on this very screen ends (the window's
    // history goes with the coordinator): the widget goes once that click is done.
    return std::shared_ptr<NavigationController>(raw, [guard](NavigationController*) {
        if (guard) guard->deleteLater();
    });
}

} // namespace velmora
