/*
 * Puts a ListPickerView in a window of its own and ties it to an owner through two handlers that
 * each present() replaces. A choice runs onSelect first and then dismiss(), so the owner has been
 * told the new value by the time its dismissal handler runs. Escape and deactivation go straight
 * to dismiss().
 */
#include "Common/Views/Picker/ListPickerPanel.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace velmora {

ListPickerPanel::ListPickerPanel(std::shared_ptr<const SearchEngine> engine, int width, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), pickerView_(new ListPickerView(std::move(engine))) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pickerView_);
    setFixedWidth(width);
}

void ListPickerPanel::present(const std::vector<ListPickerItemPtr>& items, QWidget* anchor,
                              std::function<void(const ListPickerItemPtr&)> onSelect, std::function<void()> onDismiss) {
    onDismissHandler = std::move(onDismiss);
    QPointer<ListPickerPanel> self(this);
    pickerView_->model().completionHandler = [self, onSelect = std::move(onSelect)](const ListPickerItemPtr& item) {
        if (onSelect) {
            onSelect(item);
        }
        if (self) {
            self->dismiss();
        }
    };
    pickerView_->model().present(items);
    // An anchor 32 high whose top is at screen y 100 puts the panel at 100 + 32 + 8 = 140.
    QPoint origin = anchor && anchor->window() ? anchor->mapToGlobal(QPoint(0, anchor->height())) : QPoint(0, 0);
    move(origin + QPoint(0, 8));
    show();
    raise();
    activateWindow();
    pickerView_->textField()->setFocus(Qt::PopupFocusReason);
}

void ListPickerPanel::dismiss() {
    if (onDismissHandler) {
        // A copy, because the handler may replace or clear onDismissHandler while it runs. It must
        // not delete the panel, as hide() follows.
        auto handler = onDismissHandler;
        handler();
    }
    hide();
}

void ListPickerPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ListPickerPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // This event also comes when the panel gains activation, and may come once it is hidden;
    // neither case should dismiss it.
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow()) {
        dismiss();
    }
}

} // namespace velmora
