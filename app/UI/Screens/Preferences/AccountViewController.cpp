/*
 * Shows the account's e-mail and organization, a log-out button and a column of two-factor rows.
 * The rows are never updated in place: reloadAccount() throws them away and builds them anew from
 * the data provider, once in the constructor and again when the methods-changed notification
 * arrives. A row's button goes through runFlow(), which starts the one shared progress indicator
 * on it and gives the delegate a completion that stops it. The delegate is held weakly and the
 * callbacks watch the view through a QPointer, so either may be gone before a flow ends.
 */
#include "UI/Screens/Preferences/AccountViewController.h"

#include "Common/Logic/LabelStyle.h"
#include "Common/Logic/ThemeColors.h"
#include "Common/Views/Support/QtStyle.h"
#include "Common/Views/Support/WindowTheme.h"
#include "Core/LocalizedString.h"
#include "UI/Screens/2FA/Account2FAToggleMethodView.h"
#include "UI/Screens/Dialogs/AlertSheets.h"
#include "UI/Screens/Preferences/Account2FAEnableView.h"
#include "UI/Screens/Preferences/Account2FATitleView.h"
#include "UI/Screens/Preferences/SettingsNotificationView.h"

#include "platform/concurrency/MainThreadObserver.h"

#include <QGraphicsOpacityEffect>

namespace velmora {

namespace {

const Color rowText = ThemeColors::text;

LabelStyleGroup labelStyle(Font font, Color color, std::optional<TextAlignment> alignment = std::nullopt) {
    return LabelStyleGroup(LabelStyle::make(std::move(font), color, alignment));
}

// The "enable" look: the gradient image behind a white title. Our own fixed style text.
void styleEnableButton(QPushButton* button) {
    button->setText(QString::fromStdString(localizedString("2fa_toggle_button_enable_title")));
    button->setFlat(true);
    // The disabled rule is needed because the first rule matches a disabled button too: without it
    // an unusable method's button would look ready to press.
    button->setStyleSheet(QStringLiteral(
        "QPushButton { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #5B93FF, stop:1 #3F78F0);"
        " color: white; border: none; border-radius: 5px; padding: 4px 14px; font-size: 13px; }"
        "QPushButton:disabled { background: #A9C4F7; }"));
}

// Each view gets an effect of its own, since Qt lets an effect serve one widget only; the view
// owns it and drops any earlier one.
void setAlpha(QWidget* view, double alpha) {
    auto* effect = new QGraphicsOpacityEffect(view);
    effect->setOpacity(alpha);
    view->setGraphicsEffect(effect);
}

} // namespace

AccountViewController::AccountViewController(Dependencies dependencies,
                                             std::weak_ptr<AccountViewController2FADelegate> delegate, QWidget* parent)
    : QWidget(parent), dependencies_(std::move(dependencies)), delegate_(std::move(delegate)), emailLabel_(new NSLabel),
      organizationLabel_(new NSLabel), logoutButton_(new QPushButton), twoFactorStackView_(new QVBoxLayout),
      progressIndicator_(QtStyle::color(ThemeColors::text)) {
    setObjectName(QStringLiteral("AccountViewController"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 28, 32, 20);
    layout->setSpacing(6);
    layout->addWidget(emailLabel_);
    layout->addWidget(organizationLabel_);
    layout->addSpacing(6);
    layout->addWidget(logoutButton_, 0, Qt::AlignHCenter);
    layout->addSpacing(18);
    twoFactorStackView_->setSpacing(10);
    layout->addLayout(twoFactorStackView_);
    layout->addStretch(1);
    connect(logoutButton_, &QPushButton::clicked, this, [this] { signOut(); });
    WindowTheme::styleControl(logoutButton_);

    reloadAccount();
    if (dependencies_.tallyra) dependencies_.tallyra->track("Preferences", "Open Account preferences", "");
    // Turns null when the view is destroyed, so a notification delivered late does nothing instead
    // of calling into a dead object.
    QPointer<AccountViewController> self(this);
    methodsObserver_ = platform::addMainThreadObserver(platform::NotificationCenter::defaultCenter(),
                                                       "twoFactorAuthMethodsDidChangeNotficationKey",
                                                       [self](const platform::Notification&) {
                                                           if (self) self->reloadAccount();
                                                       });
}

// The rows from top to bottom. The layout also holds the spacer put after a notification, whose
// widget() is null, so a notification, a header and an offer are four layout items but three rows.
std::vector<QWidget*> AccountViewController::twoFactorRows() const {
    std::vector<QWidget*> rows;
    for (int index = 0; index < twoFactorStackView_->count(); ++index) {
        if (QWidget* widget = twoFactorStackView_->itemAt(index)->widget()) rows.push_back(widget);
    }
    return rows;
}

// Can be called any number of times: it sets the texts again and rebuilds the rows. A missing
// provider function or an absent value shows as an empty label.
void AccountViewController::reloadAccount() {
    // The e-mail and the organization come from outside: shown as plain text.
    emailLabel_->setStringValue(dependencies_.email ? dependencies_.email().value_or("") : "");
    emailLabel_->setLabelFont(QtStyle::font(Font::appFont(AppFont::sfProTextMedium, 13)));
    emailLabel_->setTextColor(QtStyle::color(ThemeColors::text));
    emailLabel_->setLabelAlignment(Qt::AlignHCenter);
    organizationLabel_->setStringValue(dependencies_.organizationId ? dependencies_.organizationId().value_or("") : "");
    organizationLabel_->setLabelFont(QtStyle::font(Font::appFont(AppFont::sfProTextRegular, 12)));
    organizationLabel_->setTextColor(QtStyle::color(ThemeColors::secondaryText));
    organizationLabel_->setLabelAlignment(Qt::AlignHCenter);
    logoutButton_->setText(QString::fromStdString(localizedString("log_out")));

    // Stopped before the rows go, because the indicator may be running on a button that is about
    // to be removed.
    progressIndicator_.stopAnimating();
    // takeAt() gives null once the layout is empty, which ends the loop. Hiding and unparenting
    // take the old row off the tab at once, while deleteLater() keeps it alive until the event
    // loop runs again, so a reload that starts inside a row's own click doesn't destroy the button
    // under it.
    while (QLayoutItem* item = twoFactorStackView_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // The layout gives up ownership of a taken item, and deleting the item leaves its widget
        // alone, hence the separate handling above.
        delete item;
    }
    auto rows = dependencies_.accountDataProvider ? dependencies_.accountDataProvider->makeViewTypes() : std::vector<ViewType>{};
    for (const auto& row : rows) {
        twoFactorStackView_->addWidget(makeRow(row));
        // Makes the gap below a notification 20 in all: the layout's own spacing of 10 still
        // applies, so 20 - 10 = 10 is added.
        if (row.kind == ViewType::Kind::notification) twoFactorStackView_->addSpacing(20 - twoFactorStackView_->spacing());
    }
}

// Builds one row without a parent; adding it to the layout gives it one. The first three kinds
// return from the switch, and a two-factor method breaks out to the code below it.
QWidget* AccountViewController::makeRow(const ViewType& row) {
    QPointer<AccountViewController> self(this);
    switch (row.kind) {
        case ViewType::Kind::notification: return new SettingsNotificationView(row.message);
        case ViewType::Kind::header: {
            auto* view = new Account2FATitleView;
            view->titleLabel()->setStyledText(labelStyle(Font::appFont(AppFont::sfProTextRegular, 15), ThemeColors::text),
                                              localizedString("account_2fa_methods_title"));
            return view;
        }
        case ViewType::Kind::enableTwoFactor: {
            auto* view = new Account2FAEnableView;
            view->titleLabel()->setStyledText(labelStyle(Font::appFont(AppFont::sfProTextRegular, 10), rowText),
                                              localizedString("account_2fa_enable_any_method_title"));
            styleEnableButton(view->button());
            QPointer<QPushButton> button(view->button());
            view->onButtonPresed = [self, button] {
                if (!self) return;
                self->runFlow(button, [self](std::function<void()> completion) {
                    // With the view or the delegate gone, the completion is called right here;
                    // otherwise the progress indicator would keep running.
                    auto delegate = self ? self->delegate_.lock() : nullptr;
                    if (delegate) delegate->setUpTwoFactorAuthentication(std::move(completion));
                    else completion();
                });
            };
            return view;
        }
        case ViewType::Kind::twoFactor: break;
    }
    auto* view = new Account2FAToggleMethodView;
    const auto& method = row.method;
    // An unusable method stays in the list with its texts at 0.4 opacity and its button disabled.
    double alpha = row.usable ? 1.0 : 0.4;
    view->titleLabel()->setStyledText(labelStyle(Font::appFont(AppFont::sfProTextSemibold, 13), rowText),
                                      localizedString(method.method == TwoFactorAuthMethod::Method::sms
                                                          ? "account_2fa_enable_sms_method_title"
                                                          : "account_2fa_enable_totp_method_title"));
    // The key is put together from the state: an enabled method looks up
    // "2fa_toggle_info_enabled_title".
    view->subtitleLabel()->setStyledText(labelStyle(Font::appFont(AppFont::sfProTextRegular, 10), ThemeColors::secondaryText),
                                         localizedString(std::string("2fa_toggle_info_") +
                                                         (method.enabled ? "enabled" : "disabled") + "_title"));
    setAlpha(view->titleLabel(), alpha);
    setAlpha(view->subtitleLabel(), alpha);
    view->button()->setEnabled(row.usable);
    // The button offers the opposite of the present state: a plain Disable for an enabled method,
    // the blue Enable for the others.
    if (method.enabled) {
        view->button()->setFlat(false);
        view->button()->setText(QString::fromStdString(localizedString("2fa_toggle_button_disable_title")));
        WindowTheme::styleControl(view->button());
    } else {
        styleEnableButton(view->button());
    }
    QPointer<QPushButton> button(view->button());
    // The method is captured by value, because the row it came from lives only until
    // reloadAccount() returns. Its enabled flag is therefore the one from when the row was built,
    // and it picks the delegate call below.
    view->onButtonPresed = [self, button, method] {
        if (!self) return;
        self->runFlow(button, [self, method](std::function<void()> completion) {
            auto delegate = self ? self->delegate_.lock() : nullptr;
            if (!delegate) {
                completion();
                return;
            }
            if (method.enabled) delegate->disableTwoFactorMethod(method, std::move(completion));
            else delegate->enableTwoFactorMethod(method, std::move(completion));
        });
    };
    return view;
}

// Runs a flow with the indicator on the pressed button. The flow must call its completion on every
// path, failure and cancelling included, as only that or a reload stops the indicator. A button
// already destroyed arrives here as null, and the flow isn't started.
void AccountViewController::runFlow(QPushButton* button, std::function<void(std::function<void()>)> flow) {
    if (!button) return;
    progressIndicator_.startAnimating(button);
    QPointer<AccountViewController> self(this);
    flow([self] {
        if (self) self->progressIndicator_.stopAnimating();
    });
}

void AccountViewController::signOut() {
    QPointer<AccountViewController> self(this);
    // Copied so that the sheet's button can call it without reaching back into this view.
    auto logout = dependencies_.logout;
    // Nothing is logged out until the sheet's first button is pressed; Cancel has no action of its
    // own. The sheet is kept in lastSheet_ so that it can be styled below.
    lastSheet_ = presentConfirmationSheet(this, localizedString("log_out_confirmation_message"), "",
                                          AlertStyle::informational,
                                          {{localizedString("log_out"),
                                            [logout] {
                                                // The log-out notification closes the preferences window.
                                                if (logout) logout(true);
                                            }},
                                           {localizedString("cancel"), nullptr}});
    // The alert wears the window's dark look; it carries the program's icon or none (never
    // the desktop theme's information picture).
    WindowTheme::applyToAlert(lastSheet_.data());
}

} // namespace velmora
