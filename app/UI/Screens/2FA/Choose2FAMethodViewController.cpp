/*
 * Turns the data provider's items into a column: headline items become centred texts and the
 * others rows with a button. A row's button leads to choose with that row's method, which passes
 * the choice to the handler. The handler is held weakly, so it may go before the screen does.
 */
#include "UI/Screens/2FA/Choose2FAMethodViewController.h"

#include "Common/Views/CenteredHeadlinesView/CenteredHeadlinesView.h"
#include "Core/Logger/LogFactory.h"
#include "Core/Logger/Logger.h"
#include "UI/Screens/2FA/TwoFactorViews.h"

#include <QPointer>
#include <QVBoxLayout>

namespace velmora {

using Kind = Choose2FAMethodDataProvider::ViewType::Kind;

Choose2FAMethodViewController::Choose2FAMethodViewController(std::unique_ptr<Choose2FAMethodDataProvider> dataProvider,
                                                             std::weak_ptr<Setup2FAChooseMethodHandler> delegate,
                                                             QWidget* parent)
    : QWidget(parent), choose2FAMethodDataProvider(std::move(dataProvider)), delegate(std::move(delegate)) {
    TwoFactorViews::paintBackground(this);
    resize(TwoFactorViews::screenWidth, TwoFactorViews::screenHeight);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(40, 42, 40, 20);
    stack->setSpacing(16);
    for (const auto& item : choose2FAMethodDataProvider->items()) {
        if (item.kind == Kind::headlines) {
            auto* headlines = new CenteredHeadlinesView;
            headlines->setHeadlines(item.title, {HeadlinesBodyItem(item.subtitle)});
            stack->addWidget(headlines);
            // Adds to the stack's own spacing of 16, which makes 32 between the headlines and the
            // next row.
            stack->addSpacing(32 - 16);
            continue;
        }
        auto* row = new TwoFactorMethodView;
        row->configure(item.title, item.subtitle, item.buttonTitle);
        // Becomes null when the screen is destroyed, so a late call from a row does nothing. The
        // method is copied because item lasts only for this turn of the loop.
        QPointer<Choose2FAMethodViewController> weak(this);
        const auto method = item.method;
        row->onButtonPressed = [weak, method] {
            if (weak) weak->choose(method);
        };
        methodViews_.push_back(row);
        stack->addWidget(row);
    }
    stack->addStretch(1);
}

void Choose2FAMethodViewController::choose(TwoFactorAuthMethod::Method method) {
    if (method == TwoFactorAuthMethod::Method::totp) {
        LogFactory::sharedLogger()->info("[Choose 2FA method] Did select `TOTP`");
    }
    // Holds the handler for the length of the call. If it is gone the choice is dropped, as is any
    // method other than the two below.
    auto handler = delegate.lock();
    if (!handler) return;
    if (method == TwoFactorAuthMethod::Method::totp) {
        handler->chooseTOTPMethod();
    } else if (method == TwoFactorAuthMethod::Method::sms) {
        handler->chooseSMSMethod();
    }
}

// The screen is created without a parent, so the caller must take ownership.
Choose2FAMethodViewController* TwoFactorScreensFactory::makeChoose2FAMethodScreen(
    const std::string& title, const std::string& subtitle, std::weak_ptr<Setup2FAChooseMethodHandler> handler) {
    return new Choose2FAMethodViewController(std::make_unique<Choose2FAMethodDataProvider>(title, subtitle), std::move(handler));
}

} // namespace velmora
