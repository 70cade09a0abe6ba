#include "UI/Screens/Onboarding/OnboardingViewController.h"

#include "Common/Logic/Palette.h"
#include "Common/Views/Containers/RadialGradientLayer.h"
#include "Common/Views/Support/ImageStore.h"
#include "Common/Views/Support/QtStyle.h"
#include "Common/Views/Support/ViewHelpers.h"
#include "UI/Screens/Onboarding/OnboardingStyle.h"
#include "Core/LocalizedString.h"

#include <QLabel>
#include <QVBoxLayout>

namespace velmora {

OnboardingViewController::OnboardingViewController(std::shared_ptr<OrganizationStore> organizationRepository,
                                                   QWidget* parent)
    : QWidget(parent), organizationRepository_(std::move(organizationRepository)), glow_(new RadialGradientLayer(this)) {
    ViewHelpers::setBackground(this, palette::windowBackground);
    if (organizationRepository_) organizationId_ = organizationRepository_->organizationId();
    glow_->lower();
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(60, 30, 60, 24);
    column_->setSpacing(10);
}

std::string OnboardingViewController::loginTitle() const {
    return localizedFormat("login_screen_title_format", organizationId_.value_or(""));
}

void OnboardingViewController::setUpScreen(const std::optional<std::string>& imageName) {
    glow_->setColors({QtStyle::color(palette::gradientGlow), QtStyle::color(palette::gradientClear)});
    QString name = QString::fromStdString(imageName.value_or("AccountLoginImage"));
    if (ImageStore::exists(name)) {
        auto* image = new QLabel(this);
        image->setPixmap(ImageStore::pixmap(name, QSize(260, 420), OnboardingStyle::imageScale()));
        image->setGeometry(0, 23, 260, 420);
        image->lower();
        sideImage_ = image;
    }
    glow_->lower();
}

OnboardingViewController::Backdrop OnboardingViewController::backdrop() const {
    Backdrop backdrop;
    backdrop.glow = glow_->colors();
    if (auto* image = qobject_cast<QLabel*>(sideImage_)) {
        backdrop.sideImage = image->pixmap();
        backdrop.sideImageOrigin = image->pos();
    }
    return backdrop;
}

void OnboardingViewController::setBackdropDrawnByWindow(bool drawnByWindow) {
    glow_->setVisible(!drawnByWindow);
    if (sideImage_) sideImage_->setVisible(!drawnByWindow);
    setAutoFillBackground(!drawnByWindow);
}

void OnboardingViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    glow_->setGeometry(rect());
}

void OnboardingViewController::mousePressEvent(QMouseEvent* event) {
    // A click on the background ends editing.
    if (QWidget* focused = focusWidget()) focused->clearFocus();
    QWidget::mousePressEvent(event);
}

} // namespace velmora
