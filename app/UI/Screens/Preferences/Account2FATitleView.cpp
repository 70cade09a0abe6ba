/*
 * Holds one label in a column of its own; the owner sets its text and style.
 */
#include "UI/Screens/Preferences/Account2FATitleView.h"

#include <QVBoxLayout>

namespace velmora {

Account2FATitleView::Account2FATitleView(QWidget* parent) : QWidget(parent), titleLabel_(new NSLabel) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 4);
    layout->addWidget(titleLabel_);
}

} // namespace velmora
