#include "UI/Screens/Dialogs/OnboardingDialogView.h"

#include "Common/Logic/Palette.h"
#include "Common/Views/Buttons/RoundedCTAButton.h"
#include "Common/Views/Labels/NSLabel.h"
#include "Common/Views/Support/ViewHelpers.h"
#include "UI/Screens/Onboarding/OnboardingStyle.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace velmora {

OnboardingDialogView::OnboardingDialogView(const std::string& headlineTitle, const std::string& headlineSubtitle,
                                           Action primaryAction, std::optional<Action> secondaryAction,
                                           std::function<void()> subtitleAction, QWidget* parent)
    : QWidget(parent), primary_(new RoundedCTAButton(RoundedCTAButton::Style::primary)) {
    ViewHelpers::setBackground(this, palette::windowBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 24, 28, 20);
    column->setSpacing(10);
    column->addWidget(OnboardingStyle::label(headlineTitle, Font::system(17, FontWeight::semibold), Color::white(),
                                             Qt::AlignHCenter));
    subtitle_ = OnboardingStyle::label(headlineSubtitle, Font::system(12), palette::captionText, Qt::AlignHCenter);
    if (subtitleAction) {
        subtitle_->setCustomCursor(Qt::PointingHandCursor);
        subtitle_->onClick = subtitleAction;
    }
    column->addWidget(subtitle_);
    column->addStretch(1);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addStretch(1);
    if (secondaryAction) {
        secondary_ = new RoundedCTAButton(RoundedCTAButton::Style::secondary);
        secondary_->setTitle(secondaryAction->title);
        secondary_->setFixedSize(150, 30);
        auto action = secondaryAction->completion;
        connect(secondary_, &QAbstractButton::clicked, this, [action] {
            if (action) action();
        });
        row->addWidget(secondary_);
    }
    primary_->setTitle(primaryAction.title);
    primary_->setFixedSize(150, 30);
    auto action = primaryAction.completion;
    connect(primary_, &QAbstractButton::clicked, this, [action] {
        if (action) action();
    });
    row->addWidget(primary_);
    row->addStretch(1);
    column->addLayout(row);
}

} // namespace velmora
