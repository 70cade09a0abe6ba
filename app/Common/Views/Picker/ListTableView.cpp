/*
 * Return and keypad Enter run the onReturnKey callback, if one is set, and stop here; other keys
 * get the list widget's usual handling.
 */
#include "Common/Views/Picker/ListTableView.h"

#include <QKeyEvent>

namespace velmora {

ListTableView::ListTableView(QWidget* parent) : QListWidget(parent) {}

void ListTableView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        if (onReturnKey) {
            onReturnKey();
        }
        return;
    }
    QListWidget::keyPressEvent(event);
}

} // namespace velmora
