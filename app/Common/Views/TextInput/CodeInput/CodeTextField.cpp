/*
 * Turns a line edit into a cell that reports input instead of inserting it. Keys, input method
 * commits and drops are passed to the owner with the cell's index, and the owner answers by
 * calling showText. Text set directly from code takes another path, through textChanged, and the
 * showing_ flag tells it apart from the owner's own writes.
 */
#include "Common/Views/TextInput/CodeInput/CodeTextField.h"

#include "Common/Views/TextInput/CodeInput/CodeInput.h"
#include "Common/Views/Support/QtStyle.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMimeData>
#include <QTimer>

namespace velmora {

CodeTextField::CodeTextField(CodeInput& owner, int index, QWidget* parent)
    : QLineEdit(parent), owner_(owner), index_(index) {
    setFrame(false);
    setAlignment(Qt::AlignCenter);
    setFont(QtStyle::font(Font::appFont(AppFont::sfProTextRegular, 13)));
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setAcceptDrops(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, Qt::white);
    setPalette(palette);
    // No border and no focus frame: the focused cell shows only its white caret.
    setStyleSheet(QStringLiteral("QLineEdit { background-color: rgb(26, 30, 37); border: none; border-radius: 4px;"
                                 " color: white; padding: 0px; }"));
    // A text set in code (auto-fill) goes through the code input's rules.
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!showing_) {
            owner_.cellTextDidChange(index_, text.toStdString());
        }
    });
}

// setText emits textChanged before it returns, so raising the flag around this one call is enough
// to keep the owner's write from going back to it as input.
void CodeTextField::showText(const QString& text) {
    showing_ = true;
    setText(text);
    showing_ = false;
    caretToEnd();
}

void CodeTextField::caretToEnd() { setCursorPosition(static_cast<int>(text().size())); }

void CodeTextField::keyPressEvent(QKeyEvent* event) {
    // Tested before the plain keys, because a paste comes with a modifier and would be turned away
    // further down. The whole clipboard text is handed over, so one paste can carry several
    // characters.
    if (event->matches(QKeySequence::Paste)) {
        owner_.cellDidReceiveInput(index_, QApplication::clipboard()->text().toStdString());
        event->accept();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Backspace:
        owner_.cellDidPressBackspace(index_);
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        owner_.cellDidPressReturn();
        event->accept();
        return;
    case Qt::Key_Left:
        owner_.cellDidPressArrow(index_, false);
        event->accept();
        return;
    case Qt::Key_Right:
        owner_.cellDidPressArrow(index_, true);
        event->accept();
        return;
    // Escape and Tab can carry a control character as their text; without this case they would
    // reach the input branch below as if typed.
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Escape:
        QLineEdit::keyPressEvent(event);
        return;
    default:
        break;
    }
    // A key held with Control or Meta is a command, not a character, even when it carries text.
    if (!event->text().isEmpty() && !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
        owner_.cellDidReceiveInput(index_, event->text().toStdString());
        event->accept();
        return;
    }
    // Left unaccepted, the key goes on to the parent widget.
    event->ignore();
}

void CodeTextField::inputMethodEvent(QInputMethodEvent* event) {
    // Composed text counts once it is committed. The base class is not called, so it neither
    // inserts the text nor shows the unfinished composition.
    if (!event->commitString().isEmpty()) {
        owner_.cellDidReceiveInput(index_, event->commitString().toStdString());
    }
    event->accept();
}

void CodeTextField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    deselect();
    caretToEnd();
    // A second pass after 25 ms undoes a selection or caret move made after this handler. The
    // focus may have moved on by then, hence the check, and the timer is dropped if the cell is
    // destroyed first.
    QTimer::singleShot(25, this, [this] {
        if (hasFocus()) {
            deselect();
            caretToEnd();
        }
    });
    if (onFocus) {
        onFocus();
    }
}

void CodeTextField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (onBlur) {
        onBlur();
    }
}

void CodeTextField::mousePressEvent(QMouseEvent* event) {
    // The base class puts the caret where the click landed, so the move to the end has to come
    // after it.
    QLineEdit::mousePressEvent(event);
    caretToEnd();
}

// Ignoring the event keeps the line edit's own menu, with its editing commands, from opening.
void CodeTextField::contextMenuEvent(QContextMenuEvent* event) { event->ignore(); }

// The base class is not called, as it would insert the dropped text itself.
void CodeTextField::dropEvent(QDropEvent* event) {
    if (event->mimeData() && event->mimeData()->hasText()) {
        owner_.cellDidReceiveInput(index_, event->mimeData()->text().toStdString());
    }
    event->acceptProposedAction();
}

} // namespace velmora
