#pragma once

#include <QLineEdit>
#include <functional>

namespace velmora {

class CodeInput;

// One cell of a code input. Every key and paste goes to the code input, which decides
// what the cells hold; the cell itself never inserts text.
class CodeTextField : public QLineEdit {
public:
    CodeTextField(CodeInput& owner, int index, QWidget* parent = nullptr);

    int index() const { return index_; }
    std::function<void()> onFocus;
    std::function<void()> onBlur;

    // Shows a text from the code input without reporting it back.
    void showText(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void caretToEnd();

    CodeInput& owner_;
    int index_;
    bool showing_ = false;
};

} // namespace velmora
