#include "UI/Screens/LiveChat/LiveChatWindowController.h"

#include "UI/Screens/LiveChat/LiveChatViewController.h"

#include <QVBoxLayout>

namespace velmora {

LiveChatWindowController::LiveChatWindowController(LiveChatViewController* contentViewController)
    : QWidget(nullptr, Qt::Window), content_(contentViewController) {
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content_);
    setFixedSize(content_->size());
}

} // namespace velmora
