/*
 * Declares a card whose content is set from outside through plain fields and shown by an explicit
 * render call. The callback is read at the time of the click, so it can be replaced without
 * rendering again.
 */
#pragma once

#include "Common/Views/Labels/NSLabel.h"
#include "UI/Screens/Main/ImageView.h"

#include <functional>
#include <string>

namespace velmora {

// A warning card with an action link: only the link reacts to clicks.
class WarningView : public QWidget {
public:
    explicit WarningView(QWidget* parent = nullptr);

    std::function<void()> onClickAction;
    // Changing these alone does not alter the labels.
    std::string title, message, actionTitle;
    void render();
    void onButtonClicked();

    NSLabel* titleLabel() const { return titleLabel_; }
    NSLabel* messageLabel() const { return messageLabel_; }
    NSLabel* actionTitleLabel() const { return actionTitleLabel_; }
    QWidget* containerView() const { return containerView_; }

private:
    // Qt's parent tree owns these widgets: the container belongs to the card, and the labels and
    // the icon belong to the container through its layout.
    QWidget* containerView_;
    NSLabel* titleLabel_;
    NSLabel* messageLabel_;
    NSLabel* actionTitleLabel_;
    ImageView* warningImageView_;
};

} // namespace velmora
