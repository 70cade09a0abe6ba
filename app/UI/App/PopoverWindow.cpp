/*
 * Shows the main screen in a frameless window beside the tray icon. setContent only stores the
 * delegate; makeContent builds the screen from it when the window opens, when contentView asks, or
 * at once if the window is visible. Placement comes from the icon, the last click and the screen's
 * free area, and is worked out again on each resize while open. Losing activation closes the
 * window, but only after it has been active once.
 */
#include "UI/App/PopoverWindow.h"

#include "Common/Views/Support/ViewHelpers.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

namespace velmora {

PopoverWindow::PopoverWindow(std::shared_ptr<AppViewFactory> views)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), views_(std::move(views)) {
    setObjectName("VelmoraPopover");
    setWindowTitle("Velmora");
    ViewHelpers::setBackground(this, backgroundColor);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Ties the window to its content's size hint, so a change in the content's height resizes the
    // window and reaches resizeEvent.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void PopoverWindow::setContent(std::weak_ptr<MainViewActionsHandlerDelegate> delegate) {
    if (content_) {
        layout()->removeWidget(content_);
        // Deleted from the event loop rather than here, so a call that comes from inside the old
        // screen does not destroy it while its code still runs.
        content_->deleteLater();
        content_ = nullptr;
    }
    pendingContent_ = std::move(delegate);
    // Shown already: the new screen at once.
    if (isVisible()) makeContent();
}

void PopoverWindow::makeContent() {
    // The optional tells "nothing to make" from a delegate that has expired. It is emptied below,
    // so repeated calls build the screen once for each setContent.
    if (!pendingContent_) return;
    auto delegate = std::move(*pendingContent_);
    pendingContent_.reset();
    content_ = views_->makeMainViewController(std::move(delegate));
    if (content_) {
        layout()->addWidget(content_);
    }
    adjustSize();
}

QWidget* PopoverWindow::contentView() {
    makeContent();
    return content_;
}

QRect PopoverWindow::placement() const {
    std::optional<PopoverPlacement::Rect> tray;
    QRect icon = trayIconGeometry ? trayIconGeometry() : QRect();
    if (!icon.isEmpty()) {
        tray = PopoverPlacement::Rect{icon.x(), icon.y(), icon.width(), icon.height()};
    }
    std::optional<PopoverPlacement::Point> pointer;
    if (auto click = lastClickPosition ? lastClickPosition() : std::nullopt) {
        pointer = PopoverPlacement::Point{click->x(), click->y()};
    }
    QScreen* screen = nullptr;
    if (!icon.isEmpty()) {
        screen = QGuiApplication::screenAt(icon.center());
    } else if (pointer) {
        screen = QGuiApplication::screenAt(QPoint(pointer->x, pointer->y));
    }
    // screenAt gives null for a point outside the known screens, and without an icon or click
    // there is no point to ask about.
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    QSize size = sizeHint().expandedTo(minimumSizeHint());
    auto frame = PopoverPlacement::frame(size.width(), size.height(), tray, pointer,
                                         PopoverPlacement::Rect{area.x(), area.y(), area.width(), area.height()});
    return QRect(frame.x, frame.y, frame.width, frame.height);
}

void PopoverWindow::show() {
    // The content comes first because placement uses the size hint; an empty window would be
    // placed for the wrong height.
    makeContent();
    adjustSize();
    setGeometry(placement());
    // Until the window first becomes active, an activation change must not close it.
    wasActive_ = false;
    QWidget::show();
    raise();
    activateWindow();
}

void PopoverWindow::close() {
    // Cleared before hiding, so the loss of activation that hiding brings does not call close
    // again.
    wasActive_ = false;
    hide();
}

void PopoverWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only moves: setting the size here could bring on another resize event.
    if (isVisible()) move(placement().topLeft());
}

void PopoverWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PopoverWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange) {
        if (isActiveWindow()) {
            wasActive_ = true;
        } else if (wasActive_ && isVisible()) {
            // A click elsewhere took the activation: the popover goes, as a menu would.
            close();
        }
    }
    QWidget::changeEvent(event);
}

} // namespace velmora
