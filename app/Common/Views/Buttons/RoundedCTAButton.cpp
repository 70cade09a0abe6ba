#include "Common/Views/Buttons/RoundedCTAButton.h"

#include "Common/Logic/LabelStyleGroup.h"
#include "Common/Logic/Palette.h"
#include "Common/Views/Support/ImageStore.h"
#include "Common/Views/Support/QtStyle.h"

#include <QHBoxLayout>
#include <QPainter>
#include <algorithm>

namespace velmora {

namespace {
Color titleColor(RoundedCTAButton::Style style) {
    switch (style) {
    case RoundedCTAButton::Style::primary: return Color::white();
    case RoundedCTAButton::Style::secondary: return palette::mutedGray;
    case RoundedCTAButton::Style::tertiary: return Color::white(0.8);
    }
    return Color::white();
}

Color spinnerTint(RoundedCTAButton::Style style) {
    return style == RoundedCTAButton::Style::secondary ? palette::mutedGray : Color::white();
}
} // namespace

RoundedCTAButton::RoundedCTAButton(Style style, QWidget* parent)
    : QAbstractButton(parent), style_(style), titleLabel_(new NSLabel(this)),
      progressIndicator_(std::make_unique<ProgressIndicator>(QtStyle::color(spinnerTint(style)))) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 0);
    titleLabel_->setWordWrap(false);
    titleLabel_->setTextInteractionFlags(Qt::NoTextInteraction);
    titleLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(titleLabel_, 1, Qt::AlignVCenter);
    setCursor(Qt::ArrowCursor);
    connect(this, &QAbstractButton::pressed, this, [this] { update(); });
    connect(this, &QAbstractButton::released, this, [this] { update(); });
    updateTitle();
}

void RoundedCTAButton::setTitle(const std::string& title) {
    buttonTitle_ = title;
    updateTitle();
}

QString RoundedCTAButton::backgroundImageName() const {
    QString state;
    if (!isActive_) {
        state = QStringLiteral("PrimaryButtonInactive");
    } else if (isDown()) {
        state = QStringLiteral("PrimaryButtonHighlighted");
    } else {
        state = QStringLiteral("PrimaryButtonActive");
    }
    switch (style_) {
    case Style::primary: return state;
    case Style::secondary: return {};
    case Style::tertiary: return QStringLiteral("CloseButtonImage");
    }
    return {};
}

void RoundedCTAButton::updateBackground() { update(); }

void RoundedCTAButton::updateTitle() {
    LabelStyleGroup group(LabelStyle::make(Font::system(13), titleColor(style_), TextAlignment::center));
    titleLabel_->setAttributedStringValue(group.render(buttonTitle_));
    ProgressIndicator::tintProgressIndicator(QtStyle::color(spinnerTint(style_)), progressIndicator_->progressIndicator());
    updateGeometry();
}

QSize RoundedCTAButton::sizeHint() const {
    QSize label = titleLabel_->sizeHint();
    return {std::max(label.width() + 32, 120), 32};
}

void RoundedCTAButton::paintEvent(QPaintEvent*) {
    QString name = backgroundImageName();
    if (name.isEmpty()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    ImageStore::drawStretched(painter, rect(), name);
}

} // namespace velmora
