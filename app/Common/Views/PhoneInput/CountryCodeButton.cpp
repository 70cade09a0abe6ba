/*
 * Shows a dialling code beside an arrow picture and reports mouse presses through onMouseDown.
 * title and isEnabled are plain fields, so a change to either reaches the screen only when
 * updateTitle() is called.
 */
#include "Common/Views/PhoneInput/CountryCodeButton.h"

#include "Common/Views/Support/ImageStore.h"
#include "Common/Views/Support/QtStyle.h"

#include <QMouseEvent>

namespace velmora {

CountryCodeButton::CountryCodeButton(QWidget* parent)
    : QWidget(parent), titleLabel_(new QLabel), imageView_(new QLabel) {
    auto* stack = new QHBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    titleLabel_->setTextFormat(Qt::PlainText);
    titleLabel_->setAttribute(Qt::WA_TranslucentBackground);
    stack->addWidget(titleLabel_);
    stack->addWidget(imageView_);
    setCursor(Qt::ArrowCursor);
    updateTitle();
}

void CountryCodeButton::setImage(const QPixmap& image) { imageView_->setPixmap(image); }

void CountryCodeButton::setImageNamed(const QString& name) {
    // Only this route records a name; setImage() on its own leaves imageName() as it was.
    imageName_ = name;
    setImage(ImageStore::pixmap(name));
}

void CountryCodeButton::updateTitle() {
    titleLabel_->setFont(QtStyle::font(Font::appFont(AppFont::sfProTextMedium, 13)));
    QPalette palette = titleLabel_->palette();
    palette.setColor(QPalette::WindowText, QtStyle::color(isEnabled ? Color::white() : Color::white(0.75)));
    titleLabel_->setPalette(palette);
    titleLabel_->setText(QString::fromStdString(title.value_or("")));
    titleLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void CountryCodeButton::mousePressEvent(QMouseEvent* event) {
    // Accepting the press keeps it from travelling on to the parent widget. The handler runs on
    // the press, not the release, and for whichever mouse button.
    event->accept();
    if (onMouseDown) {
        onMouseDown();
    }
}

} // namespace velmora
