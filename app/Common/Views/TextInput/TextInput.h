#pragma once

#include "Common/Views/TextInput/TextField.h"
#include "Common/Views/TextInput/TextInputDelegate.h"
#include "Common/Views/Tooltip/TooltipView.h"

#include <QPointer>
#include <QWidget>

namespace velmora {

// A bordered box around one text field that shows validity and focus by its border, owns
// an error bubble and reports editing to a delegate.
class TextInput : public QWidget {
public:
    enum class InputState { valid, invalid };

    explicit TextInput(QWidget* parent = nullptr, bool showsButton = false);
    ~TextInput() override;

    TextInputDelegate* delegate = nullptr; // not owned

    TextField* textField() const { return textField_; }
    TooltipView* tooltip() const { return tooltip_; }
    bool userHasEdited() const { return userHasEdited_; }
    bool showsButton() const { return showsButton_; }
    bool isFocused() const { return isFocused_; }
    void setFocused(bool focused);
    InputState currentState() const { return currentState_; }
    void setCurrentState(InputState state);

    InputBorder border() const;
    void hideTooltip();
    // Writes the field's value back without white space and line breaks at either end.
    void trimTextFieldValue();

    QSize sizeHint() const override { return {240, 32}; }

protected:
    explicit TextInput(TextField* field, QWidget* parent, bool showsButton);
    void paintEvent(QPaintEvent* event) override;

private:
    void setUpTextField();

    TextField* textField_;
    TooltipView* tooltip_;
    bool userHasEdited_ = false;
    bool showsButton_ = false;
    bool isFocused_ = false;
    InputState currentState_ = InputState::valid;
};

// A text input with masked characters, for passwords and passcodes.
class SecureTextInput : public TextInput {
public:
    explicit SecureTextInput(QWidget* parent = nullptr, bool showsButton = false);
};

} // namespace velmora
