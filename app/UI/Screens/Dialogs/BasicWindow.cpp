#include "UI/Screens/Dialogs/BasicWindow.h"

#include "Common/Views/Support/ViewHelpers.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace velmora {

BasicWindow::BasicWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    configure();
}

void BasicWindow::configure() {
    // No title: the window manager's title bar stays, the text in it does not.
    setWindowTitle(" ");
    ViewHelpers::setBackground(this, backgroundColor);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void BasicWindow::setContentView(QWidget* content) {
    if (content_) {
        layout()->removeWidget(content_);
        content_->deleteLater();
    }
    content_ = content;
    layout()->addWidget(content);
    adjustSize();
}

void BasicWindow::closeButtonPressed() {
    if (onClose) {
        onClose();
        return;
    }
    close();
}

void BasicWindow::closeEvent(QCloseEvent* event) {
    // The window manager's close button arrives as a spontaneous close; a close that the
    // code asks for (a completion closing its dialog) always goes through.
    if (event->spontaneous() && onClose) {
        event->ignore();
        onClose();
        return;
    }
    QWidget::closeEvent(event);
}

} // namespace velmora
