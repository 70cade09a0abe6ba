#pragma once

#include "Common/Views/Buttons/RoundedCTAButton.h"
#include "Common/Views/CenteredHeadlinesView/CenteredHeadlinesView.h"
#include "Common/Views/TextInput/TextInput.h"
#include "UI/Screens/Preferences/Logic/SmartAccessInputViewModel.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <memory>

namespace velmora {

// What the editor asks of its window: closing it once the change is stored.
class SmartAccessInputViewControllerDelegate {
public:
    virtual ~SmartAccessInputViewControllerDelegate() = default;
    virtual QWidget* editorWindow() = 0;
};

// The smart-access name editor, 500 by 248: a title, the name input (230 by 32) and the
// "save" button (230 by 28) 32 points under it. A refused change shows the service's
// message in an alert and the editor stays open.
class SmartAccessInputViewController : public QWidget, private TextInputDelegate {
public:
    SmartAccessInputViewController(std::shared_ptr<SmartAccessInputViewModel> model,
                                   SmartAccessInputViewControllerDelegate* delegate, QWidget* parent = nullptr);
    ~SmartAccessInputViewController() override;

    const std::shared_ptr<SmartAccessInputViewModel>& model() const { return model_; }
    CenteredHeadlinesView* headlinesView() const { return headlinesView_; }
    TextInput* inputField() const { return inputField_; }
    RoundedCTAButton* actionButton() const { return actionButton_; }
    // The last failure alert, while it is open.
    QMessageBox* failureAlert() const { return failureAlert_; }

    void actionButtonPressed();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void render();
    void textInputDidBeginEditing(TextInput&) override {}
    void textInputDidChange(TextInput& input) override;
    void textInputDidEndEditing(TextInput&) override {}
    void textInputDidPressReturn(TextInput&) override;

    std::shared_ptr<SmartAccessInputViewModel> model_;
    SmartAccessInputViewControllerDelegate* delegate_;
    CenteredHeadlinesView* headlinesView_;
    TextInput* inputField_;
    RoundedCTAButton* actionButton_;
    QPointer<QMessageBox> failureAlert_;
    bool tooltipShown_ = false;
};

} // namespace velmora
