#pragma once

#include "Auth/OrganizationRepository.h"
#include "UI/Screens/Onboarding/Logic/NavigationController.h"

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
