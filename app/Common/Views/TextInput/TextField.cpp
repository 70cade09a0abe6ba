/*
 * Styles a line edit from its config and turns focus and key events into optional callbacks for
 * the widget that embeds it. A key is offered to onKey first, then checked for Return, and what
 * remains gets normal line edit handling. An unset callback is skipped, so the field also works
 * alone.
 */
#include "Common/Views/TextInput/TextField.h"

#include "Common/Views/Support/QtStyle.h"

#include <QKeyEvent>
#include <QTimer>

namespace velmora {

TextField::TextField(QWidget* parent) : QLineEdit(parent) { applyConfig(); }

// Run by the constructor, and can be called again to put the config's look back. Without a font in
// the config the current one stays.
void TextField::applyConfig() {
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    if (config_.font) {
        setFont(QtStyle::font(*config_.font));
    }
    QPalette palette = this->palette();
    // Base and Window get the same colour, so the field looks alike whichever of the two roles
    // paints its background.
    palette.setColor(QPalette::Base, QtStyle::color(config_.backgroundColor));
    palette.setColor(QPalette::Window, QtStyle::color(config_.backgroundColor));
    palette.setColor(QPalette::Text, QtStyle::color(config_.textColor));
    palette.setColor(QPalette::PlaceholderText, QtStyle::color(config_.placeholderColor));
    palette.setColor(QPalette::Highlight, QtStyle::color(Color::rgb255(42, 133, 255, 0.6)));
    palette.setColor(QPalette::HighlightedText, QtStyle::color(config_.textColor));
    setPalette(palette);
    setAutoFillBackground(true);
    setTextMargins(0, 0, 0, 0);
}

void TextField::setPlaceholderString(const std::string& placeholder) {
    setPlaceholderText(QString::fromStdString(placeholder));
}

void TextField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // Qt selects all on a Tab focus: the caret goes to the end instead, now and once
    // Qt has finished its own handling.
    deselect();
    setCursorPosition(static_cast<int>(text().size()));
    // Queued for the next turn of the event loop; the focus may be gone by then, so it is checked
    // again.
    QTimer::singleShot(0, this, [this] {
        if (hasFocus()) {
            deselect();
            setCursorPosition(static_cast<int>(text().size()));
        }
    });
    if (onFocus) {
        onFocus();
    }
}

void TextField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (onBlur) {
        onBlur();
    }
}

void TextField::keyPressEvent(QKeyEvent* event) {
    // Comes before the Return check, so an owner that returns true for Return also prevents
    // onReturn.
    if (onKey && onKey(event)) {
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        if (onReturn) {
            onReturn();
        }
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// Masking changes the display alone: text() still gives the real characters.
SecureTextField::SecureTextField(QWidget* parent) : TextField(parent) { setEchoMode(QLineEdit::Password); }

} // namespace velmora
