/*
 * A passcode screen that hands typed text and submits to its view model, then redraws itself from
 * the model's state.
 */
#pragma once

#include "Common/Views/TextInput/TextInputDelegate.h"
#include "UI/Screens/Dialogs/Logic/LocalPasscodeViewModel.h"

#include <QWidget>

#include <memory>

namespace velmora {

class CenteredHeadlinesView;
class RoundedCTAButton;
class SecureTextInput;

// Title, one line, the passcode input and one button: 500 x 248, taller where its texts
// need it (LocalPasscodeLayout).
class LocalPasscodeViewController : public QWidget, public TextInputDelegate {
public:
    explicit LocalPasscodeViewController(std::unique_ptr<LocalPasscodeViewModel> model, QWidget* parent = nullptr);
    ~LocalPasscodeViewController() override;

    LocalPasscodeViewModel& model() { return *model_; }
    SecureTextInput* inputField() const { return inputField_; }
    RoundedCTAButton* actionButton() const { return actionButton_; }
    CenteredHeadlinesView* headlinesView() const { return headlinesView_; }

    void textInputDidBeginEditing(TextInput&) override {}
    void textInputDidChange(TextInput& input) override;
    void textInputDidEndEditing(TextInput&) override {}
    void textInputDidPressReturn(TextInput& input) override;

    void submit();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void render();
    // Runs at the end of render(), once the tooltip is shown or hidden, because the bubble's
    // height counts only while the state holds a tooltip. It also fixes the widget's size, so an
    // error can make the screen grow.
    void layOut();

    std::unique_ptr<LocalPasscodeViewModel> model_;
    // These three are plain pointers because Qt owns them: the constructor makes each one a child
    // of this screen.
    CenteredHeadlinesView* headlinesView_;
    SecureTextInput* inputField_;
    RoundedCTAButton* actionButton_;
};

} // namespace velmora
