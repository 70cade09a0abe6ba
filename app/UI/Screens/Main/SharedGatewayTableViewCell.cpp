/*
 * Builds a row for a shared gateway whose pin button and remaining area lead to different
 * callbacks. The constructor wires the button, configure loads a gateway into the same widgets,
 * and click sorts a point in the row into a pin or a selection. The button's checked state decides
 * the pin picture, so whatever changes that state has to refresh the picture too. Hover is reset
 * by configure and set again afterwards through setHovered.
 */
#include "UI/Screens/Main/SharedGatewayTableViewCell.h"

#include "Common/Views/Support/ImageStore.h"
#include "Core/LocalizedString.h"
#include "UI/Screens/Main/GatewayTitleStyle.h"

#include <QHBoxLayout>

namespace velmora {

SharedGatewayTableViewCell::SharedGatewayTableViewCell(QWidget* parent)
    : MainListCell(parent),
      hoverView_(new GatewayCellHoverView(this)),
      stackView_(new QWidget(this)),
      pinButton_(new QPushButton),
      flagImageView_(new ImageView),
      titleLabel_(new NSLabel),
      warningImageView_(new ImageView(QStringLiteral("warning_triangle"), QSize(12, 11))),
      stateImageView_(new ImageView) {
    pinButton_->setFlat(true);
    pinButton_->setCheckable(true);
    pinButton_->setFixedSize(16, 16);
    pinButton_->setIconSize(QSize(14, 14));
    pinButton_->setFocusPolicy(Qt::NoFocus);
    pinButton_->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    // The two signals have separate jobs: clicked comes from a real press of the button and runs
    // the action, while toggled follows a change of the checked state and swaps the picture.
    QObject::connect(pinButton_, &QPushButton::clicked, pinButton_, [this] { onPinAction(); });
    QObject::connect(pinButton_, &QPushButton::toggled, pinButton_, [this] { updatePinImage(); });
    flagImageView_->setFixedSize(16, 12);
    stateImageView_->setFixedSize(6, 6);
    titleLabel_->setWordWrap(false);
    titleLabel_->setTextInteractionFlags(Qt::NoTextInteraction);
    auto* layout = new QHBoxLayout(stackView_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(pinButton_);
    layout->addWidget(flagImageView_);
    layout->addWidget(titleLabel_);
    layout->addWidget(warningImageView_);
    layout->addStretch(1);
    layout->addWidget(stateImageView_);
    hoverView_->hide();
    setMinimumHeight(28);
    // No toggled signal has fired yet, so the first picture is set by hand.
    updatePinImage();
}

void SharedGatewayTableViewCell::resizeEvent(QResizeEvent*) {
    hoverView_->setGeometry(rect());
    // The stack's left edge at 12 and the 16 pixel button as its first item put the button at x 12
    // to 28 of the row.
    stackView_->setGeometry(rect().adjusted(12, 4, -16, -4));
}

void SharedGatewayTableViewCell::updatePinImage() {
    pinButton_->setIcon(QIcon(ImageStore::pixmap(
        pinButton_->isChecked() ? QStringLiteral("PinnedImage") : QStringLiteral("UnpinnedImage"), QSize(14, 14), 2.0)));
}

void SharedGatewayTableViewCell::configure(std::shared_ptr<Gateway> gateway, bool isEnabled, bool isPinnedSection) {
    gateway_ = std::move(gateway);
    isPinnedSection_ = isPinnedSection;
    {
        // Loading a stored pin must not look like a change made by the user, so the button's
        // signals are held back here. That also silences toggled, which is why updatePinImage is
        // called after the block.
        QSignalBlocker blocker(pinButton_);
        pinButton_->setChecked(gateway_ && gateway_->isPinned);
    }
    updatePinImage();
    // The handle sits inside the hover view, so it appears only once setHovered shows that view.
    hoverView_->dragImageView()->setVisible(isPinnedSection);
    isHovered_ = false;
    hoverView_->hide();
    if (!gateway_) return;
    // The gateway chooses the flag's name and is given a way to ask whether an image of that name
    // exists in the store.
    auto flag = gateway_->flagImage([](const std::string& name) { return ImageStore::exists(QString::fromStdString(name)); });
    flagImageView_->setImage(QString::fromStdString(flag), QSize(16, 12));
    // The flag is slightly faded even when enabled; 0.21 is 0.7 times 0.3, the same dimming the
    // title gets.
    flagImageView_->setAlphaValue(isEnabled ? 0.7 : 0.21);
    titleAlpha_ = isEnabled ? 1.0 : 0.3;
    titleLabel_->setAttributedStringValue(GatewayTitleStyle::title(gateway_->serverBundle.name, titleAlpha_));
    const bool warns = gateway_->state.showsFallbackWarning();
    warningImageView_->setVisible(warns);
    auto state = gateway_->stateImage();
    stateImageView_->setImage(state ? QString::fromStdString(*state) : QString(), QSize(6, 6));
    setToolTip(warns ? QString::fromStdString(localizedString("app_state_tooltip")) : QString());
}

void SharedGatewayTableViewCell::setHovered(bool hovered) {
    isHovered_ = hovered;
    hoverView_->setVisible(hovered);
}

void SharedGatewayTableViewCell::onPinAction() {
    if (gateway_ && gateway_->onPin) gateway_->onPin(gateway_->serverBundle);
}

// The point is in the cell's own coordinates, and childAt relies on the geometry set in
// resizeEvent. A hit on the button pins and returns before onSelect, so one click never does both.
bool SharedGatewayTableViewCell::click(QPoint point) {
    QWidget* hit = childAt(point);
    if (hit == pinButton_) {
        // The button toggles at once; the list reloads once the pin is saved.
        pinButton_->toggle();
        onPinAction();
        return true;
    }
    if (gateway_ && gateway_->onSelect) gateway_->onSelect(gateway_->serverBundle);
    return true;
}

} // namespace velmora
