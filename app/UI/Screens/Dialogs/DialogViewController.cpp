#include "UI/Screens/Dialogs/DialogViewController.h"

#include "Common/Views/Support/QtStyle.h"
#include "Common/Views/Support/ViewHelpers.h"
#include "UI/Screens/Dialogs/BasicWindow.h"

#include <QHBoxLayout>

namespace velmora {

DialogViewController::DialogViewController(std::string headlineTitle, std::string headlineSubtitle,
                                           Action primaryAction, std::optional<Action> secondaryAction,
                                           std::optional<Action> subtitleAction, std::optional<QSize> size,
                                           bool actionsClipsToBounds, QWidget* parent)
    : QWidget(parent),
      headlineTitle_(std::move(headlineTitle)),
      headlineSubtitle_(std::move(headlineSubtitle)),
      primaryAction_(std::move(primaryAction)),
      secondaryAction_(std::move(secondaryAction)),
      subtitleAction_(std::move(subtitleAction)),
      size_(size),
      actionsClipsToBounds_(actionsClipsToBounds) {
    setupLayout();
}

void DialogViewController::setupLayout() {
    ViewHelpers::setBackground(this, BasicWindow::backgroundColor);

    headlinesView_ = new CenteredHeadlinesView;
    headlinesView_->setHeadlines(headlineTitle_, {HeadlinesBodyItem(headlineSubtitle_, [this] { onSubtitleAction(); })});

    primaryButton_ = new RoundedCTAButton(RoundedCTAButton::Style::primary);
    primaryButton_->setTitle(primaryAction_.title);
    primaryButton_->setFixedHeight(28);
    connect(primaryButton_, &QAbstractButton::clicked, this, [this] { onPrimaryAction(); });

    if (secondaryAction_) {
        secondaryButton_ = new QPushButton(QtStyle::text(secondaryAction_->title));
        secondaryButton_->setFlat(true);
        secondaryButton_->setFixedHeight(14);
        secondaryButton_->setCursor(Qt::PointingHandCursor);
        secondaryButton_->setFont(QtStyle::font(Font::appFont(AppFont::sfProTextRegular, 11)));
        secondaryButton_->setStyleSheet("QPushButton { border: none; background: transparent; color: rgb(69,134,255); }");
        connect(secondaryButton_, &QPushButton::clicked, this, [this] { onSecondaryAction(); });
    }

    bottomStackView_ = new QVBoxLayout;
    bottomStackView_->setSpacing(4);
    bottomStackView_->addWidget(primaryButton_, 0, Qt::AlignHCenter);
    if (secondaryButton_) {
        bottomStackView_->addWidget(secondaryButton_, 0, Qt::AlignHCenter);
    }

    auto* layout = new QVBoxLayout(this);
    // Headlines 40 from the top and the sides; buttons 24 above the bottom; at least
    // 32 between them is kept by the spacing below (the headlines' own bottom margin).
    layout->setContentsMargins(40, 40, 40, 24);
    layout->setSpacing(32);
    layout->addWidget(headlinesView_);
    layout->addStretch(1);
    layout->addLayout(bottomStackView_);

    if (size_) {
        setFixedSize(*size_);
    } else {
        setFixedWidth(defaultWidth);
        // The wrapped subtitle's height at the dialog's own width: the layout's plain size
        // hint guesses a narrower, taller text, and the stretch would show the difference
        // as an empty band above the buttons.
        setMinimumHeight(layout->hasHeightForWidth() ? layout->totalHeightForWidth(defaultWidth)
                                                     : layout->totalSizeHint().height());
    }
    if (!actionsClipsToBounds_) {
        primaryButton_->setFixedWidth(width() / 2);
    }
}

void DialogViewController::onPrimaryAction() {
    if (primaryAction_.completion) {
        primaryAction_.completion();
    }
}

void DialogViewController::onSecondaryAction() {
    if (secondaryAction_ && secondaryAction_->completion) {
        secondaryAction_->completion();
    }
}

void DialogViewController::onSubtitleAction() {
    if (subtitleAction_ && subtitleAction_->completion) {
        subtitleAction_->completion();
    }
}

} // namespace velmora
