#pragma once

#include "TwoFactor/Setup2FAChooseMethodHandler.h"
#include "UI/Screens/2FA/Logic/Choose2FAMethodDataProvider.h"
#include "UI/Screens/2FA/TwoFactorMethodView.h"
#include "UI/Screens/2FA/TwoFactorScreenController.h"

#include <QWidget>
#include <memory>
#include <vector>

namespace velmora {

// The headline and one row per method (authenticator app, SMS), each with its enable button.
class Choose2FAMethodViewController : public QWidget, public TwoFactorScreenController {
public:
    Choose2FAMethodViewController(std::unique_ptr<Choose2FAMethodDataProvider> dataProvider,
                                  std::weak_ptr<Setup2FAChooseMethodHandler> delegate, QWidget* parent = nullptr);

    const std::unique_ptr<Choose2FAMethodDataProvider> choose2FAMethodDataProvider;
    std::weak_ptr<Setup2FAChooseMethodHandler> delegate;
    const std::vector<TwoFactorMethodView*>& methodViews() const { return methodViews_; }

    void choose(TwoFactorAuthMethod::Method method);

private:
    std::vector<TwoFactorMethodView*> methodViews_;
};

// Builds the two-factor screens that have no other home.
class TwoFactorScreensFactory {
public:
    static Choose2FAMethodViewController* makeChoose2FAMethodScreen(const std::string& title, const std::string& subtitle,
                                                                    std::weak_ptr<Setup2FAChooseMethodHandler> handler);
};

} // namespace velmora
