/*
 * Wraps a warning card in a list row and narrows the row's clicks to the card's action text.
 * configure fills the card and click forwards to it.
 */
#include "UI/Screens/Main/WarningTableViewCell.h"

#include <QVBoxLayout>

namespace velmora {

WarningTableViewCell::WarningTableViewCell(QWidget* parent) : MainListCell(parent), warningView_(new WarningView) {
    auto* layout = new QVBoxLayout(this);
    // No margins here, since the card brings its own 8 pixel border.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(warningView_);
}

void WarningTableViewCell::configure(const std::string& title, const std::string& message,
                                     const std::string& actionTitle, std::function<void()> onClickAction) {
    warningView_->title = title;
    warningView_->message = message;
    warningView_->actionTitle = actionTitle;
    // The card's text fields are plain data, so nothing changes on screen until render copies them
    // into the labels.
    warningView_->render();
    warningView_->onClickAction = std::move(onClickAction);
}

bool WarningTableViewCell::click(QPoint point) {
    // A point on the title, the message or the padding gives false and runs nothing.
    if (childAt(point) != warningView_->actionTitleLabel()) return false;
    warningView_->onButtonClicked();
    return true;
}

} // namespace velmora
