/*
 * Builds one gateway row from child widgets and passes a click on it to the gateway's own
 * callback. The constructor makes the widgets once and configure refills them, so one cell can
 * stand for many gateways in turn. Since configure also clears the hover state, setHovered has to
 * come after it. The stored gateway pointer links the two ends: configure sets it and click reads
 * it.
 */
#include "UI/Screens/Main/PrivateGatewayTableViewCell.h"

#include "Core/LocalizedString.h"
#include "UI/Screens/Main/GatewayTitleStyle.h"


namespace velmora {

// The hover view is created before the stack, and Qt puts later siblings on top, so the highlight
// lies behind the row's content. The labels and images start without a parent; adding them to the
// stack's layout gives them to the stack.
PrivateGatewayTableViewCell::PrivateGatewayTableViewCell(QWidget* parent)
    : MainListCell(parent),
      hoverView_(new GatewayCellHoverView(this)),
      stackView_(new QWidget(this)),
      serverImageView_(new ImageView(QStringLiteral("ServerImage"), QSize(16, 16))),
      titleLabel_(new NSLabel),
      warningImageView_(new ImageView(QStringLiteral("warning_triangle"), QSize(12, 11))),
      stateImageView_(new ImageView) {
    stateImageView_->setFixedSize(6, 6);
    titleLabel_->setWordWrap(false);
    titleLabel_->setTextInteractionFlags(Qt::NoTextInteraction);
    auto* layout = new QHBoxLayout(stackView_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(serverImageView_);
    layout->addWidget(titleLabel_);
    layout->addWidget(warningImageView_);
    layout->addStretch(1);
    layout->addWidget(stateImageView_);
    hoverView_->hide();
    setMinimumHeight(28);
}

// The two children overlap, so they are placed by hand and not by a layout. In a 320 by 28 row the
// stack starts at (12, 4) and measures 292 by 20.
void PrivateGatewayTableViewCell::resizeEvent(QResizeEvent*) {
    hoverView_->setGeometry(rect());
    stackView_->setGeometry(rect().adjusted(12, 4, -16, -4));
}

void PrivateGatewayTableViewCell::paintEvent(QPaintEvent*) {}

void PrivateGatewayTableViewCell::configure(std::shared_ptr<Gateway> gateway, bool isEnabled) {
    gateway_ = std::move(gateway);
    hoverView_->dragImageView()->hide();
    isHovered_ = false;
    hoverView_->hide();
    // Without a gateway the old texts and images stay as they were, but click finds nothing to
    // call.
    if (!gateway_) return;
    // The whole row fades while disabled; each part takes the alpha (Qt's opacity effects
    // do not survive drawing the row into the list).
    stackAlpha_ = isEnabled ? 1.0 : 0.3;
    serverImageView_->setImage(gateway_->serverBundle.hasTunnelCidrs() ? QStringLiteral("splitTunnelingIcon")
                                                                        : QStringLiteral("ServerImage"),
                               QSize(16, 16));
    serverImageView_->setAlphaValue(stackAlpha_);
    titleLabel_->setAttributedStringValue(GatewayTitleStyle::title(gateway_->serverBundle.name, stackAlpha_));
    const bool warns = gateway_->state.showsFallbackWarning();
    // A hidden widget takes no room in a box layout, so a row without the warning leaves no gap
    // after its name.
    warningImageView_->setVisible(warns);
    auto state = gateway_->stateImage();
    stateImageView_->setImage(state ? QString::fromStdString(*state) : QString(), QSize(6, 6));
    stateImageView_->setAlphaValue(stackAlpha_);
    warningImageView_->setAlphaValue(stackAlpha_);
    hoverView_->setToolTip(warns ? QString::fromStdString(localizedString("app_state_tooltip")) : QString());
    setToolTip(hoverView_->toolTip());
}

void PrivateGatewayTableViewCell::setHovered(bool hovered) {
    isHovered_ = hovered;
    hoverView_->setVisible(hovered);
}

bool PrivateGatewayTableViewCell::click(QPoint) {
    if (gateway_ && gateway_->onSelect) gateway_->onSelect(gateway_->serverBundle);
    return true;
}

} // namespace velmora
