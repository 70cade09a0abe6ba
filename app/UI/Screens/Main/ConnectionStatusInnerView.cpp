/*
 * Shows the connection state in a rounded card and passes its button presses to a view model.
 * Presses go out through input_; the model's answers come back through output() to show, which
 * updates one of two independent parts: the state with its disconnect button, or the host name
 * row. The view keeps no connection state of its own beyond what its widgets display.
 * ConnectionStatusView wraps the card to give it a margin.
 */
#include "UI/Screens/Main/ConnectionStatusInnerView.h"

#include "Common/Logic/Palette.h"
#include "Common/Views/Support/ImageStore.h"
#include "Common/Views/Support/QtStyle.h"
#include "Common/Views/Support/ViewHelpers.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace velmora {

ConnectionStatusInnerView::ConnectionStatusInnerView(std::shared_ptr<ConnectionStatusInnerViewModel> viewModel,
                                                     QWidget* parent)
    : QWidget(parent),
      statusImageView_(new ImageView),
      statusTitleLabel_(new NSLabel),
      statusDescriptionLabel_(new NSLabel),
      disconnectButton_(new DisconnectButton),
      separatorView_(ViewHelpers::makeColoredView(palette::windowBackground)),
      fqdnTitle_(new NSLabel),
      fqdnCopyButton_(new QPushButton),
      fqdnStackView_(new QWidget),
      viewModel_(std::move(viewModel)) {
    setAttribute(Qt::WA_StyledBackground, false);
    for (auto* label : {statusTitleLabel_, statusDescriptionLabel_, fqdnTitle_}) {
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        label->setWordWrap(false);
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }
    statusImageView_->setFixedSize(12, 12);
    separatorView_->setFixedHeight(1);
    fqdnCopyButton_->setFixedSize(26, 12);
    fqdnCopyButton_->setFlat(true);
    fqdnCopyButton_->setFocusPolicy(Qt::NoFocus);
    fqdnCopyButton_->setCursor(Qt::PointingHandCursor);
    fqdnCopyButton_->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    fqdnCopyButton_->setIcon(QIcon(ImageStore::pixmap(QStringLiteral("ClipboardImage"), QSize(26, 12), 2.0)));
    fqdnCopyButton_->setIconSize(QSize(26, 12));
    QObject::connect(disconnectButton_, &QAbstractButton::clicked, this, [this] { onDisconnectButtonClick(); });
    QObject::connect(fqdnCopyButton_, &QPushButton::clicked, this, [this] { onClipboardButtonPressed(); });

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(4);
    titleRow->addWidget(statusImageView_, 0, Qt::AlignVCenter);
    titleRow->addWidget(statusTitleLabel_, 1, Qt::AlignVCenter);
    auto* description = new QVBoxLayout;
    description->setSpacing(2);
    description->addLayout(titleRow);
    description->addWidget(statusDescriptionLabel_);
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(2);
    // The stretch of 1 gives the texts all the width the button does not need; a hidden button
    // leaves them the whole row.
    statusRow->addLayout(description, 1);
    statusRow->addWidget(disconnectButton_, 0, Qt::AlignVCenter);
    // Host name and copy button share one container, so that hiding it removes both at once.
    auto* fqdn = new QHBoxLayout(fqdnStackView_);
    fqdn->setContentsMargins(0, 0, 0, 0);
    fqdn->setSpacing(8);
    fqdn->addWidget(fqdnTitle_, 0, Qt::AlignVCenter);
    fqdn->addWidget(fqdnCopyButton_, 0, Qt::AlignVCenter);
    fqdn->addStretch(1);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(8, 8, 8, 8);
    stack->setSpacing(8);
    stack->addLayout(statusRow);
    stack->addWidget(separatorView_);
    stack->addWidget(fqdnStackView_);

    // The order matters: the model is bound to the input and its output is subscribed before
    // viewDidLoad is sent, so that nothing it answers to that first input is missed.
    viewModel_->bind(input_);
    QPointer<ConnectionStatusInnerView> weak(this);
    subscriptions_.insert(viewModel_->output().sink([weak](const ConnectionStatusInnerViewModel::Output& output) {
        // The guarded pointer is null once the card is destroyed, so an output that comes later is
        // dropped.
        if (weak) weak->show(output);
    }));
    input_.send(ConnectionStatusInnerViewModel::Input::viewDidLoad);
}

void ConnectionStatusInnerView::onDisconnectButtonClick() {
    input_.send(ConnectionStatusInnerViewModel::Input::disconnectButtonPressed);
}

void ConnectionStatusInnerView::onClipboardButtonPressed() {
    input_.send(ConnectionStatusInnerViewModel::Input::clipboardButtonPressed);
}

void ConnectionStatusInnerView::show(const ConnectionStatusInnerViewModel::Output& output) {
    using Kind = ConnectionStatusInnerViewModel::Output::Kind;
    // A state output leaves the host name row as it is, and the other kind leaves the state part
    // as it is.
    if (output.kind == Kind::appStateDidChange) {
        const auto& model = output.model;
        LabelStyleGroup title(LabelStyle::make(Font::system(9, FontWeight::semibold), model.titleColor, TextAlignment::left));
        statusTitleLabel_->setAttributedStringValue(title.renderLiteral(model.title));
        // A null string clears the tooltip, so that one from an earlier state does not linger.
        statusTitleLabel_->setToolTip(model.titleToolTip ? QString::fromStdString(*model.titleToolTip) : QString());
        // Without an icon the view goes blank but keeps its 12 by 12 size, so the title does not
        // shift.
        statusImageView_->setImage(model.icon ? QString::fromStdString(*model.icon) : QString(), QSize(12, 12));
        LabelStyleGroup description(LabelStyle::make(Font::system(12), Color::white(), TextAlignment::left));
        statusDescriptionLabel_->setAttributedStringValue(description.renderLiteral(model.description));
        statusDescriptionLabel_->setToolTip(model.descriptionTooltip ? QString::fromStdString(*model.descriptionTooltip)
                                                                     : QString());
        disconnectButton_->setHidden(model.isDisconnectButtonHidden);
        return;
    }
    // No value hides the separator and the row together; the layout then gives them neither space
    // nor spacing.
    separatorView_->setHidden(!output.value);
    fqdnStackView_->setHidden(!output.value);
    if (output.value) {
        LabelStyleGroup host(LabelStyle::make(Font::system(10), Color::white(0.5), TextAlignment::left));
        fqdnTitle_->setAttributedStringValue(host.renderLiteral(*output.value));
    }
}

void ConnectionStatusInnerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QtStyle::color(palette::statusStroke), 0.5));
    painter.setBrush(QtStyle::color(palette::inputBackground));
    // The path lies 0.5 inside the edge; a pen 0.5 wide, centred on it, covers 0.25 to 0.75, so
    // the widget's bounds do not cut the outline.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4.0, 4.0);
}

ConnectionStatusView::ConnectionStatusView(ConnectionStatusInnerView* innerView, QWidget* parent)
    : QWidget(parent), innerView_(innerView) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    // Adding the card to the layout makes this view its parent, and so its owner.
    layout->addWidget(innerView_);
    setMinimumHeight(60);
}

} // namespace velmora
