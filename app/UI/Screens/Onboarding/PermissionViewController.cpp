#include "UI/Screens/Onboarding/PermissionViewController.h"

#include "Common/Logic/LabelStyleGroup.h"
#include "Common/Logic/Palette.h"
#include "Common/Views/Labels/NSLabel.h"
#include "Common/Views/Support/QtStyle.h"
#include "Common/Views/Support/ViewHelpers.h"
#include "Core/LocalizedString.h"
#include "UI/Screens/Onboarding/OnboardingStyle.h"

#include <QShowEvent>
#include <QVBoxLayout>

namespace velmora {

namespace {
LabelStyleGroup descriptionStyle() {
    auto normal = LabelStyle::make(Font::appFont(AppFont::sfProTextLight, 14), Color::white(0.6));
    normal->lineHeight = 20;
    auto bold = LabelStyle::make(Font::appFont(AppFont::sfProTextBold, 14), Color::white(0.6));
    bold->lineHeight = 20;
    return LabelStyleGroup(normal, {{"bold", bold}});
}
} // namespace

PermissionViewController::PermissionViewController(std::shared_ptr<PermissionScreenModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), gotItButton_(new QPushButton) {
    ViewHelpers::setBackground(this, palette::windowBackground);
    auto keys = PermissionScreenModel::keys(model_->kind());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(48, 40, 48, 32);
    column->setSpacing(16);
    column->addWidget(OnboardingStyle::label(localizedString(keys.title), Font::system(22, FontWeight::semibold),
                                             Color::white(), Qt::AlignLeft));
    auto* description = new NSLabel;
    description->setWordWrap(true);
    description->setStyledText(descriptionStyle(), localizedString(keys.description));
    column->addWidget(description);
    column->addWidget(
        OnboardingStyle::label(localizedString(keys.warning), Font::system(12), Color::white(), Qt::AlignLeft));
    column->addSpacing(8);
    gotItButton_->setText(QString::fromStdString(localizedString("got_it")));
    gotItButton_->setFont(QtStyle::font(Font::appFont(AppFont::sfProTextRegular, 13)));
    gotItButton_->setFixedSize(140, 30);
    gotItButton_->setCursor(Qt::PointingHandCursor);
    gotItButton_->setStyleSheet("QPushButton { color: rgba(255,255,255,204); background: rgba(255,255,255,26);"
                                " border: 1px solid rgba(255,255,255,60); border-radius: 6px; }"
                                "QPushButton:pressed { background: rgba(255,255,255,50); }");
    column->addWidget(gotItButton_, 0, Qt::AlignLeft);
    column->addStretch(1);
    // The one button is the screen's default: Return, Enter and Space press it.
    gotItButton_->setAutoDefault(true);
    gotItButton_->setFocusPolicy(Qt::StrongFocus);
    connect(gotItButton_, &QPushButton::clicked, this, [this] { model_->gotIt(); });
}

void PermissionViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) gotItButton_->setFocus(Qt::OtherFocusReason);
}

} // namespace velmora
