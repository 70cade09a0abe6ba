#include "UI/Screens/Main/NoGatewaysView.h"

#include "Common/Views/Support/QtStyle.h"
#include "Core/LocalizedString.h"

#include <QVBoxLayout>

namespace velmora {

NoGatewaysView::NoGatewaysView(QWidget* parent)
    : MainListCell(parent), title_(new QLabel), descriptionText_(new QLabel), checkGatewaysButton_(new CheckButton) {
    title_->setTextFormat(Qt::PlainText);
    title_->setText(QString::fromStdString(localizedString("no_gateways_available")));
    title_->setFont(QtStyle::font(Font::system(16)));
    title_->setAlignment(Qt::AlignCenter);
    QPalette titlePalette = title_->palette();
    titlePalette.setColor(QPalette::WindowText, Qt::white);
    title_->setPalette(titlePalette);

    descriptionText_->setTextFormat(Qt::PlainText);
    descriptionText_->setWordWrap(true);
    descriptionText_->setAlignment(Qt::AlignCenter);
    descriptionText_->setText(QString::fromStdString(localizedString("no_gateways_available_description")));
    descriptionText_->setFont(QtStyle::font(Font::system(12)));
    QPalette descriptionPalette = descriptionText_->palette();
    descriptionPalette.setColor(QPalette::WindowText, QColor(255, 255, 255, 153));
    descriptionText_->setPalette(descriptionPalette);

    checkGatewaysButton_->setTitle(localizedString("check_again"));
    QObject::connect(checkGatewaysButton_, &QAbstractButton::clicked, checkGatewaysButton_, [this] { checkGateways(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 48, 24, 48);
    layout->setSpacing(8);
    layout->addWidget(title_);
    layout->addWidget(descriptionText_);
    layout->addSpacing(12);
    layout->addWidget(checkGatewaysButton_, 0, Qt::AlignHCenter);
}

void NoGatewaysView::checkGateways() {
    if (onCheckGateways) onCheckGateways();
}

bool NoGatewaysView::click(QPoint point) {
    if (childAt(point) != checkGatewaysButton_) return false;
    checkGateways();
    return true;
}

} // namespace velmora
