/*
 * Builds a two-factor alert and runs it as an application-modal window. presentTwoFactorAlert ties
 * three parts together on its stack: the session, the window and the alert view inside it. The
 * view's buttons pass their action and the session, as delegate, to performTwoFactorAlertAction;
 * the session can close the window, and the closing window ends the event loop and informs the
 * session. The call returns once the window has closed.
 */
#include "UI/Screens/2FA/TwoFactorAlertViewController.h"

#include "Common/Logic/Palette.h"
#include "Common/Views/Support/ViewHelpers.h"
#include "UI/Screens/2FA/TwoFactorViews.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QMoveEvent>
#include <QVBoxLayout>

namespace velmora {

// The parameters share the members' names and have been moved from, so the body reaches the texts
// and actions through this->.
TwoFactorAlertViewController::TwoFactorAlertViewController(Headlines headlines, Action primaryAction,
                                                           std::optional<Action> secondaryAction, QWidget* parent)
    : QWidget(parent), headlines(std::move(headlines)), primaryAction(std::move(primaryAction)),
      secondaryAction(std::move(secondaryAction)) {
    TwoFactorViews::paintBackground(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 42, 40, 24);
    layout->setSpacing(0);
    headlinesView_ = new CenteredHeadlinesView;
    headlinesView_->setHeadlines(this->headlines.title, {HeadlinesBodyItem(this->headlines.subtitle)});
    layout->addWidget(headlinesView_);
    layout->addSpacing(32);
    primaryActionButton_ = new RoundedCTAButton(RoundedCTAButton::Style::primary);
    primaryActionButton_->setTitle(this->primaryAction.title);
    primaryActionButton_->setMinimumWidth(156);
    primaryActionButton_->setFixedHeight(28);
    connect(primaryActionButton_, &QAbstractButton::clicked, this, [this] { primaryButtnoPressed(); });
    layout->addWidget(primaryActionButton_, 0, Qt::AlignHCenter);
    // Without a secondary action neither the gap nor the link button is made, and the alert ends
    // below the primary button.
    if (this->secondaryAction) {
        layout->addSpacing(8);
        secondaryActionButton_ = TwoFactorViews::makeLinkButton(this->secondaryAction->title, 120, 14, nullptr,
                                                                Font::appFont(AppFont::sfProTextRegular, 11));
        connect(secondaryActionButton_, &QPushButton::clicked, this, [this] { secondaryButtnoPressed(); });
        layout->addWidget(secondaryActionButton_, 0, Qt::AlignHCenter);
    }
}

void TwoFactorAlertViewController::primaryButtnoPressed() { performTwoFactorAlertAction(delegate, primaryAction); }

void TwoFactorAlertViewController::secondaryButtnoPressed() {
    if (secondaryAction) performTwoFactorAlertAction(delegate, *secondaryAction);
}

namespace {

// The hook is a function-local static: created empty on first use and then shared by all later
// alerts.
std::function<void(QWidget*, TwoFactorAlertViewController*)>& presentedHook() {
    static std::function<void(QWidget*, TwoFactorAlertViewController*)> hook;
    return hook;
}

// The alert's own window: titled "Velmora" (hidden), with a transparent title bar; it
// stops the modal loop and tells the session whenever it closes.
class TwoFactorAlertWindow : public QWidget {
public:
    // With a parent this is a frameless tool window, without one an ordinary dialog. The session
    // is held by reference and must outlive the window.
    TwoFactorAlertWindow(QWidget* parent, TwoFactorAlertSession& session)
        : QWidget(parent, parent ? Qt::Tool | Qt::FramelessWindowHint : Qt::Dialog), session_(session) {
        setWindowTitle(QStringLiteral("Velmora"));
        setWindowModality(Qt::ApplicationModal);
        ViewHelpers::setBackground(this, palette::windowBackground);
    }
    QEventLoop loop;

protected:
    void closeEvent(QCloseEvent* event) override {
        QWidget::closeEvent(event);
        // Quitting has no effect on a loop that has not started, which is why the presenter checks
        // visibility before it calls exec.
        loop.quit();
        session_.windowDidClose();
    }

private:
    TwoFactorAlertSession& session_;
};

} // namespace

// Replaces the earlier hook; an empty function turns it off. The hook gets the window and the
// alert after they are shown and before the loop starts.
void setTwoFactorAlertPresentedHook(std::function<void(QWidget*, TwoFactorAlertViewController*)> hook) {
    presentedHook() = std::move(hook);
}

void presentTwoFactorAlert(QWidget* parent, const std::string& title, const std::string& subtitle,
                           TwoFactorAlertAction primaryAction, std::optional<TwoFactorAlertAction> secondaryAction,
                           bool compact, std::function<void()> closeHandler) {
    QWidget* parentWindow = parent ? parent->window() : nullptr;
    TwoFactorAlertWindow* windowPointer = nullptr;
    // Session and window need each other: the window takes the session in its constructor, and the
    // session closes the window through this pointer, null until the window exists. Declaring the
    // session first also means it is destroyed last, so the window's reference and the alert's
    // delegate stay valid.
    TwoFactorAlertSession session([&windowPointer] {
        if (windowPointer) windowPointer->close();
    });
    session.closeHandler = std::move(closeHandler);
    TwoFactorAlertWindow window(parentWindow, session);
    windowPointer = &window;
    // Owned by the window, which deletes it at the end of this call.
    auto* alert = new TwoFactorAlertViewController({title, subtitle}, std::move(primaryAction), std::move(secondaryAction), &window);
    alert->delegate = &session;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(alert);
    const int width = compact ? 420 : 500;
    alert->setFixedWidth(width);
    window.setFixedSize(width, alert->sizeHint().height());
    if (parentWindow) {
        // Centred over the parent and kept there: a frameless tool window of the parent
        // cannot be dragged.
        const QRect frame = parentWindow->geometry();
        // For a parent at x = 100 with a width of 480, a compact alert of 420 starts at 100 + 30 =
        // 130.
        window.move(frame.x() + (frame.width() - window.width()) / 2, frame.y() + (frame.height() - window.height()) / 2);
    }
    window.show();
    if (presentedHook()) presentedHook()(&window, alert);
    // The hook may already have closed the window. Its quit would then have come too early, and
    // exec would wait for a close that never happens.
    if (window.isVisible()) window.loop.exec();
    // From here on a close request from the session finds no window, so nothing reaches it while
    // the locals are destroyed.
    windowPointer = nullptr;
}

} // namespace velmora
