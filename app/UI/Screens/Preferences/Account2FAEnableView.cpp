/*
 * Puts a stretching title beside a fixed button and passes the button's click through
 * buttonPressed() to the callback the owner set, or nowhere when none is set.
 */
#include "UI/Screens/Preferences/Account2FAEnableView.h"

#include <QHBoxLayout>

namespace velmora {

Account2FAEnableView::Account2FAEnableView(QWidget* parent)
    : QWidget(parent), titleLabel_(new NSLabel), button_(new QPushButton) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(12);
    layout->addWidget(titleLabel_, 1);
    layout->addWidget(button_, 0, Qt::AlignVCenter);
    connect(button_, &QPushButton::clicked, this, [this] { buttonPressed(); });
}

} // namespace velmora
