#pragma once

#include "Auth/OrganizationRepository.h"
#include "UI/Screens/Onboarding/Logic/NavigationController.h"

#include <QColor>
#include <QList>
#include <QPixmap>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

class QVBoxLayout;

namespace velmora {

class RadialGradientLayer;

// The sign-in screens' common base: the glow behind the screen, a side image when one is
// installed, the organization identifier the member entered, and a centred column.
class OnboardingViewController : public QWidget, public NavigationController {
public:
    explicit OnboardingViewController(std::shared_ptr<OrganizationStore> organizationRepository,
                                      QWidget* parent = nullptr);

    const std::optional<std::string>& organizationId() const { return organizationId_; }
    // "login_screen_title_format" with the identifier (empty when none).
    std::string loginTitle() const;

    // The glow and the side image behind the screen. A window wider than the screen draws
    // them across its whole width instead (the side image at the window's left edge, where
    // its circles run off), and the screen lets them show through; drawn inside the
    // narrower screen they would end in a hard edge in the middle of the window.
    struct Backdrop {
        QList<QColor> glow;
        QPixmap sideImage;
        QPoint sideImageOrigin;
    };
    Backdrop backdrop() const;
    void setBackdropDrawnByWindow(bool drawnByWindow);

protected:
    void setUpScreen(const std::optional<std::string>& imageName);
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

    QVBoxLayout* column_;

private:
    std::shared_ptr<OrganizationStore> organizationRepository_;
    std::optional<std::string> organizationId_;
    RadialGradientLayer* glow_;
    QWidget* sideImage_ = nullptr;
};

} // namespace velmora
