/*
 * Asks for an authenticator app and, on the button, has the handler fetch the activation key. The
 * button is inactive and shows progress while the fetch runs. On failure the screen logs the
 * error, shows it above the button and lets the member try again; on success it only stops the
 * progress. A later show makes the button usable again, and layOut places everything by hand.
 */
#include "UI/Screens/2FA/SuggestTOTPAppViewController.h"

#include "Core/LocalizedString.h"
#include "Core/Logger/LogFactory.h"
#include "Core/Logger/Logger.h"
#include "UI/Screens/2FA/TwoFactorViews.h"

#include "platform/base/ErrorObject.h"

#include <QPointer>

namespace velmora {

SuggestTOTPAppViewController::SuggestTOTPAppViewController(std::weak_ptr<Setup2FASuggestTOTPAppHandler> handler, QWidget* parent)
    : QWidget(parent), handler(std::move(handler)) {
    TwoFactorViews::paintBackground(this);
    resize(TwoFactorViews::screenWidth, TwoFactorViews::screenHeight);
    headlinesView_ = new CenteredHeadlinesView(this);
    headlinesView_->setHeadlines(localizedString("2fa_download_totp_app_title"),
                                 {HeadlinesBodyItem(localizedString("2fa_download_totp_app_subtitle"))});
    actionButton_ = new RoundedCTAButton(RoundedCTAButton::Style::primary, this);
    actionButton_->setTitle(localizedString("next"));
    actionButton_->setFixedSize(156, 28);
    connect(actionButton_, &QAbstractButton::clicked, this, [this] { buttonPressed(); });
    errorView_ = new ErrorView(this);
    errorView_->errorMessageView()->setMessage(std::nullopt);
    errorView_->hide();
    // Needs the headlines, the button and the error view to exist, since it positions all three.
    layOut();
}

// The indicator is reached through the button, a child that the QWidget base deletes later, so it
// is stopped here while the button still exists.
SuggestTOTPAppViewController::~SuggestTOTPAppViewController() { actionButton_->progressIndicator().stopAnimating(); }

void SuggestTOTPAppViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    actionButton_->progressIndicator().stopAnimating();
    // After a successful fetch the button is left inactive; this is what revives it when the
    // member comes back to the screen.
    setButtonActive(true);
    layOut();  // the headlines know their height once polished
}

void SuggestTOTPAppViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOut();
}

void SuggestTOTPAppViewController::layOut() {
    const int w = width();
    TwoFactorViews::placeHeadlines(headlinesView_, w);
    actionButton_->move((w - actionButton_->width()) / 2, height() - 46 - actionButton_->height());
    const QSize error = errorView_->sizeHint();
    // At least 340 wide, but never closer than 40 to either side. In a screen 480 wide, a hint of
    // 200 gives 340 and a hint of 600 gives 400.
    const int errorWidth = std::min(std::max(error.width(), 340), w - 80);
    // The error view sits on top of the button with a gap of 8, so the button must be moved first.
    errorView_->setGeometry((w - errorWidth) / 2, actionButton_->y() - 8 - error.height(), errorWidth, error.height());
}

void SuggestTOTPAppViewController::setButtonActive(bool active) {
    actionButton_->setActive(active);
    actionButton_->setEnabled(active);
    actionButton_->updateBackground();
    actionButton_->updateTitle();
}

void SuggestTOTPAppViewController::buttonPressed() {
    // Disabling the button first keeps a second click from starting another fetch while this one
    // runs.
    setButtonActive(false);
    actionButton_->progressIndicator().startAnimating(actionButton_->titleLabel());
    errorView_->hide();
    errorView_->errorMessageView()->setMessage(std::nullopt);
    auto strong = handler.lock();
    if (!strong) return;
    QPointer<SuggestTOTPAppViewController> weak(this);
    strong->fetchActivationKey(
        [weak] {
            // The button stays inactive on purpose of the flow: the key has arrived, and showEvent
            // activates it again.
            if (weak) weak->actionButton_->progressIndicator().stopAnimating();
        },
        [weak](std::exception_ptr error) {
            if (!weak) return;
            const auto description = platform::ErrorObject::from(error).localizedDescription;
            LogFactory::sharedLogger()->error("[SuggestTOTPAppViewController] Did fail getting activation key with error: " +
                                              description);
            weak->actionButton_->progressIndicator().stopAnimating();
            weak->setButtonActive(true);
            weak->errorView_->errorMessageView()->setMessage(description);
            weak->errorView_->show();
            // The new message changes the size hint of the error view, so its width and its place
            // above the button are computed again.
            weak->layOut();
        });
}

} // namespace velmora
