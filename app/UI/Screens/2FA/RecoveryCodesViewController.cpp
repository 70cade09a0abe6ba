/*
 * Shows the recovery codes in a grid and guards the way out of the screen. The constructor reads
 * the rows from the data provider once and makes a selectable label for each code. Both the button
 * and a close request end in confirmLeaving, which puts up a modal alert; its primary action
 * completes the set-up through the weakly held handler, while the secondary one carries no
 * handler.
 */
#include "UI/Screens/2FA/RecoveryCodesViewController.h"

#include "Common/Views/CenteredHeadlinesView/CenteredHeadlinesView.h"
#include "Core/LocalizedString.h"
#include "UI/Screens/2FA/TwoFactorAlertViewController.h"
#include "UI/Screens/2FA/TwoFactorViews.h"

#include <QGridLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace velmora {

// The provider must not be null. Its parameter is empty after the move into dataProvider, so the
// body reads the rows from the member.
RecoveryCodesViewController::RecoveryCodesViewController(TwoFactorAuthMethod::Method method,
                                                         std::unique_ptr<RecoveryCodesDataProvider> provider,
                                                         std::weak_ptr<Setup2FARecoveryCodesHandler> handler, QWidget* parent)
    : QWidget(parent), method(method), dataProvider(std::move(provider)), handler(std::move(handler)) {
    TwoFactorViews::paintBackground(this);
    resize(TwoFactorViews::screenWidth, TwoFactorViews::screenHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 42, 40, 24);
    layout->setSpacing(0);
    auto* headlines = new CenteredHeadlinesView;
    headlines->setHeadlines(RecoveryCodesDataProvider::title(method),
                            {HeadlinesBodyItem(localizedString("setup_2fa_success_subtitle"))});
    layout->addWidget(headlines);
    // The stretch takes the spare height, which keeps the grid and the button at the bottom of the
    // screen.
    layout->addStretch(1);

    gridViewContainer_ = new QWidget;
    gridViewContainer_->setObjectName(QStringLiteral("recoveryCodesGrid"));
    gridViewContainer_->setAttribute(Qt::WA_StyledBackground);
    // The selector names this one widget, so the labels inside it do not inherit the background
    // and border.
    gridViewContainer_->setStyleSheet(QStringLiteral(
        "#recoveryCodesGrid { background: rgb(26, 30, 37); border: 0.5px solid rgba(0, 0, 0, 51); border-radius: 4px; }"));
    // The margins of 16 above and below leave 106 pixels for the rows and the gaps of 14 between
    // them.
    gridViewContainer_->setFixedHeight(138);
    auto* grid = new QGridLayout(gridViewContainer_);
    grid->setContentsMargins(12, 16, 12, 16);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(14);
    const auto rows = dataProvider->rows();
    for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
        for (int column = 0; column < static_cast<int>(rows[row].size()); ++column) {
            auto* label = TwoFactorViews::makeLabel(rows[row][column], Font::appFont(AppFont::sfMonoRegular, 12), Color::white());
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            // Labels are kept row by row, from left to right: with full rows of four, row 1,
            // column 2 is at index 6.
            codeLabels_.push_back(label);
            grid->addWidget(label, row, column);
        }
    }
    // Equal stretch shares the spare width evenly among the columns, including a column that has
    // no code in it.
    for (int column = 0; column < static_cast<int>(RecoveryCodesDataProvider::codesPerRow); ++column) {
        grid->setColumnStretch(column, 1);
    }
    layout->addWidget(gridViewContainer_);
    layout->addSpacing(20);
    actionButton_ = new RoundedCTAButton(RoundedCTAButton::Style::primary);
    actionButton_->setTitle(localizedString("setup_2fa_success_button_title"));
    actionButton_->setFixedSize(230, 28);
    connect(actionButton_, &QAbstractButton::clicked, this, [this] { actionButtonPressed(); });
    layout->addWidget(actionButton_, 0, Qt::AlignHCenter);
}

void RecoveryCodesViewController::confirmLeaving() {
    // The alert runs its own event loop, in which this screen can be deleted before the member
    // answers; the action checks for that before it touches the handler.
    QPointer<RecoveryCodesViewController> weak(this);
    presentTwoFactorAlert(this, localizedString("2fa_recovery_codes_alert_title"), RecoveryCodesDataProvider::alertSubtitle(method),
                          {localizedString("2fa_recovery_codes_alert_primary_action_title"),
                           [weak] {
                               if (!weak) return;
                               if (auto strong = weak->handler.lock()) strong->completeSetup();
                           }},
                          TwoFactorAlertAction{localizedString("2fa_recovery_codes_alert_secondary_action_title"), {}},
                          true);
}

} // namespace velmora
