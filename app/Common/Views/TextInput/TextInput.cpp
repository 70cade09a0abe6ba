/*
 * Draws the box around a text field and translates the field's callbacks into delegate calls.
 * Focus and validity are stored as two separate states; a change to either schedules a repaint,
 * and paintEvent asks border() for the line that fits both. User edits arrive through a signal,
 * the rest through the field's function slots.
 */
#include "Common/Views/TextInput/TextInput.h"

#include "Common/Logic/MakeAttributedText.h"
#include "Common/Logic/Palette.h"
#include "Common/Views/Support/QtStyle.h"

#include <QHBoxLayout>
#include <QPainter>

namespace velmora {

TextInput::TextInput(QWidget* parent, bool showsButton) : TextInput(new TextField, parent, showsButton) {}

// Takes a field made without a parent; adding it to the layout makes this widget its parent and
// owner. The field must not be null, as it is used at once.
TextInput::TextInput(TextField* field, QWidget* parent, bool showsButton)
    : QWidget(parent), textField_(field), tooltip_(new TooltipView(this)), showsButton_(showsButton) {
    // Leaves the corners outside the rounded box see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setUpTextField();
}

TextInput::~TextInput() {
    // The field loses its focus while it is destroyed: nobody hears of it any more.
    delegate = nullptr;
    // The field is a child and is destroyed after this body has run, so callbacks that capture
    // this must be gone by then.
    textField_->onFocus = nullptr;
    textField_->onBlur = nullptr;
    textField_->onReturn = nullptr;
}

void TextInput::setUpTextField() {
    auto* layout = new QHBoxLayout(this);
    // The trailing distance is chosen once: room for a button when asked.
    layout->setContentsMargins(10, 6, showsButton_ ? 32 : 10, 6);
    layout->addWidget(textField_);
    // Giving the focus to the box puts it in the field.
    setFocusProxy(textField_);
    textField_->onFocus = [this] {
        // Set before the delegate is told, so border() already answers for the new focus state
        // during the call.
        setFocused(true);
        if (delegate) {
            delegate->textInputDidBeginEditing(*this);
        }
    };
    textField_->onBlur = [this] {
        setFocused(false);
        if (delegate) {
            delegate->textInputDidEndEditing(*this);
        }
    };
    textField_->onReturn = [this] {
        if (delegate) {
            delegate->textInputDidPressReturn(*this);
        }
    };
    // textEdited fires for the user's edits only, never for setText.
    connect(textField_, &QLineEdit::textEdited, this, [this] {
        // Nothing in this class sets it back to false: it means edited at least once.
        userHasEdited_ = true;
        if (delegate) {
            delegate->textInputDidChange(*this);
        }
    });
}

void TextInput::setFocused(bool focused) {
    isFocused_ = focused;
    update();
}

void TextInput::setCurrentState(InputState state) {
    currentState_ = state;
    update();
}

InputBorder TextInput::border() const { return InputBorder::forState(currentState_ == InputState::invalid, isFocused_); }

void TextInput::hideTooltip() {
    if (tooltip_) {
        tooltip_->dismiss();
    }
}

void TextInput::trimTextFieldValue() {
    if (!textField_) {
        return;
    }
    // Written with setText, so a trim neither marks the input as edited nor reports a change to
    // the delegate.
    textField_->setText(QString::fromStdString(trimmedTextFieldValue(textField_->text().toStdString())));
}

void TextInput::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    InputBorder line = border();
    QRectF box = QRectF(rect()).adjusted(line.width / 2, line.width / 2, -line.width / 2, -line.width / 2);
    painter.setPen(QPen(QtStyle::color(line.color), line.width));
    painter.setBrush(QtStyle::color(palette::inputBackground));
    painter.drawRoundedRect(box, InputFrame::cornerRadius, InputFrame::cornerRadius);
}

// Differs from the base in the field it passes on; border, margins and reporting stay the same.
SecureTextInput::SecureTextInput(QWidget* parent, bool showsButton)
    : TextInput(new SecureTextField, parent, showsButton) {}

} // namespace velmora
