/*
 * Runs a row of one-character cells as a view of a logic object. A cell hands its input, with its
 * index, to the code input, which passes it to logic_; the logic answers through onEvent, and
 * handle turns each event into a delegate call or a focus move. syncCells then copies the logic's
 * characters back into the cells, so the logic and not the widgets decides what is shown.
 */
#include "Common/Views/TextInput/CodeInput/CodeInput.h"

#include <QMouseEvent>
#include <algorithm>

namespace velmora {

// A negative length gives the logic zero cells, and the loop below then makes none either, so the
// two counts agree.
CodeInput::CodeInput(int length, Format format, QWidget* parent)
    : QWidget(parent), logic_(static_cast<size_t>(std::max(0, length)), format),
      textFieldsStack_(new QHBoxLayout(this)), tooltip_(new TooltipView(this)) {
    textFieldsStack_->setContentsMargins(0, 0, 0, 0);
    textFieldsStack_->setSpacing(8);
    for (int i = 0; i < length; ++i) {
        auto* cell = new CodeTextField(*this, i, this);
        // Focus is reported per cell: a move from one cell to the next gives the delegate an end
        // and then a begin, although the user is still in the control.
        cell->onFocus = [this] {
            if (delegate) {
                delegate->codeInputDidBeginEditing(*this);
            }
        };
        cell->onBlur = [this] {
            if (delegate) {
                delegate->codeInputDidEndEditing(*this);
            }
        };
        textFields_.push_back(cell);
        textFieldsStack_->addWidget(cell);
    }
    textFieldsStack_->addStretch(1);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Connected last, because handle works on the cells created above.
    logic_.onEvent = [this](const CodeInputLogic::Event& event) { handle(event); };
}

CodeInput::~CodeInput() {
    // The cells lose their focus while they are destroyed: nobody hears of it any more.
    delegate = nullptr;
    for (auto* cell : textFields_) {
        cell->onFocus = nullptr;
        cell->onBlur = nullptr;
    }
}

// The height alone sets the cell size: at a height of 40, six cells take 6 * 40 + 5 * 8 = 280
// across.
void CodeInput::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Every cell is a square as tall as the control.
    for (auto* cell : textFields_) {
        cell->setFixedSize(height(), height());
    }
}

void CodeInput::setInputEnabled(bool enabled) {
    isInputEnabled_ = enabled;
    for (auto* cell : textFields_) {
        cell->setAttribute(Qt::WA_TransparentForMouseEvents, !enabled);
    }
    setAttribute(Qt::WA_TransparentForMouseEvents, !enabled);
}

bool CodeInput::isEditing() const {
    for (auto* cell : textFields_) {
        if (cell->hasFocus()) {
            return true;
        }
    }
    return false;
}

void CodeInput::hideTooltip() { tooltip_->dismiss(); }

void CodeInput::focusFirstEmptyCell() {
    // With no empty cell there is no index, and the focus stays where it is.
    if (auto index = logic_.firstEmptyCell()) {
        textFields_[*index]->setFocus(Qt::OtherFocusReason);
    }
}

void CodeInput::clear() {
    logic_.clear();
    syncCells();
}

// Unchanged cells are skipped, which leaves their caret alone. showText keeps the write from being
// reported back, so a sync cannot start another one.
void CodeInput::syncCells() {
    const auto& cells = logic_.cells();
    for (size_t i = 0; i < textFields_.size() && i < cells.size(); ++i) {
        QString text = QString::fromStdString(cells[i]);
        if (textFields_[i]->text() != text) {
            textFields_[i]->showText(text);
        }
    }
}

void CodeInput::handle(const CodeInputLogic::Event& event) {
    // The cells are brought up to date before the delegate is called, so a delegate that reads
    // them sees the same characters as code().
    syncCells();
    switch (event.kind) {
    case CodeInputLogic::Event::Kind::change:
        if (delegate) {
            delegate->codeInputDidChange(*this);
        }
        break;
    case CodeInputLogic::Event::Kind::pressReturn:
        if (delegate) {
            delegate->codeInputDidPressReturn(*this);
        }
        break;
    case CodeInputLogic::Event::Kind::invalidCharacter:
        if (delegate) {
            delegate->codeInputDidReceiveInvalidCharacter(*this);
        }
        break;
    case CodeInputLogic::Event::Kind::focus:
        if (event.cell < textFields_.size()) {
            textFields_[event.cell]->setFocus(Qt::OtherFocusReason);
        }
        break;
    }
}

void CodeInput::cellDidReceiveInput(int index, const std::string& text) {
    logic_.handleInput(text, static_cast<size_t>(index));
    // Syncs even if the logic raised no event, so a cell cannot go on showing something the logic
    // did not take.
    syncCells();
}

void CodeInput::cellDidPressBackspace(int index) {
    logic_.handleBackspace(static_cast<size_t>(index));
    syncCells();
}

void CodeInput::cellDidPressReturn() { logic_.pressReturn(); }

void CodeInput::cellDidPressArrow(int index, bool right) {
    if (right) {
        logic_.moveRight(static_cast<size_t>(index));
    } else {
        logic_.moveLeft(static_cast<size_t>(index));
    }
}

// Here the cell already holds the new text, unlike with typed keys. The sync replaces it with
// whatever the logic kept.
void CodeInput::cellTextDidChange(int index, const std::string& text) {
    logic_.handleTextChange(static_cast<size_t>(index), text);
    syncCells();
}

void CodeInput::mousePressEvent(QMouseEvent* event) {
    if (isInputEnabled_) {
        focusFirstEmptyCell();
    }
    event->accept();
}

} // namespace velmora
