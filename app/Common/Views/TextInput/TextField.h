#pragma once

#include "Common/Logic/ToolkitStyles.h"

#include <QLineEdit>
#include <functional>

namespace velmora {

// The styled single-line field that the inputs embed: white text in "SF Pro Text Regular"
// 13 on the input background, a faint placeholder. Focusing it leaves the caret after the
// last character with nothing selected. Return is always taken here and reported through
// onReturn, so it never reaches a default button.
class TextField : public QLineEdit {
public:
    explicit TextField(QWidget* parent = nullptr);

    const TextFieldConfig& config() const { return config_; }
    void applyConfig();
    void setPlaceholderString(const std::string& placeholder);

    std::function<void()> onFocus;
    std::function<void()> onBlur;
    std::function<void()> onReturn;
    // Keys the owner wants first (the picker's down arrow); true when handled.
    std::function<bool(QKeyEvent*)> onKey;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    TextFieldConfig config_ = TextFieldConfig::defaultConfig();
};

// A text field whose characters are masked.
class SecureTextField : public TextField {
public:
    explicit SecureTextField(QWidget* parent = nullptr);
};

} // namespace velmora
