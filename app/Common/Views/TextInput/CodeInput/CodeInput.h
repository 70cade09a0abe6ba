/*
 * Declares the widget that joins the cells, the input rules and the owner's delegate. Settings
 * such as auto-return and upper case are stored in the logic and merely passed through here, while
 * the mouse switch belongs to the widget. The cells report through the public cellDid calls, and
 * the results come back to the owner through delegate.
 */
#pragma once

#include "Common/Logic/CodeInputLogic.h"
#include "Common/Views/TextInput/CodeInput/CodeInputDelegate.h"
#include "Common/Views/TextInput/CodeInput/CodeTextField.h"
#include "Common/Views/Tooltip/TooltipView.h"

#include <QHBoxLayout>
#include <QWidget>
#include <vector>

namespace velmora {

// The one-time code entry: a row of square cells, one character each (CodeInputLogic).
// While disabled it ignores the mouse; a cell that already has the focus still takes typing.
class CodeInput : public QWidget {
public:
    using Format = CodeInputLogic::Format;

    CodeInput(int length, Format format, QWidget* parent = nullptr);
    ~CodeInput() override;

    CodeInputDelegate* delegate = nullptr; // not owned

    // The logic's count, which is 0 when the constructor was given a negative length.
    int lenght() const { return static_cast<int>(logic_.length()); }
    Format format() const { return logic_.format(); }
    bool isAutoreturnEnabled() const { return logic_.isAutoreturnEnabled; }
    void setAutoreturnEnabled(bool enabled) { logic_.isAutoreturnEnabled = enabled; }
    bool isUppercased() const { return logic_.isUppercased; }
    void setUppercased(bool uppercased) { logic_.isUppercased = uppercased; }
    bool isInputEnabled() const { return isInputEnabled_; }
    void setInputEnabled(bool enabled);

    // The cells are children of this widget, so a caller must not delete them.
    const std::vector<CodeTextField*>& textFields() const { return textFields_; }
    TooltipView* tooltip() const { return tooltip_; }

    // Read from the logic rather than joined from the cells' texts.
    std::string code() const { return logic_.code(); }
    bool isEditing() const;
    void hideTooltip();
    void focusFirstEmptyCell();
    void clear();

    // From the cells.
    void cellDidReceiveInput(int index, const std::string& text);
    void cellDidPressBackspace(int index);
    void cellDidPressReturn();
    void cellDidPressArrow(int index, bool right);
    void cellTextDidChange(int index, const std::string& text);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void handle(const CodeInputLogic::Event& event);
    void syncCells();

    // Holds the characters that count; the cells are redrawn from it by syncCells.
    CodeInputLogic logic_;
    // Position i here, the cell's own index and the logic's cell i must stay the same number,
    // since input and focus events are matched by it.
    std::vector<CodeTextField*> textFields_;
    QHBoxLayout* textFieldsStack_;
    TooltipView* tooltip_;
    bool isInputEnabled_ = true;
};

} // namespace velmora
