/*
 * Puts the timer's text in a single label that fills a widget 230 wide. The view does not keep the
 * timer itself; it only hands the text to makeLabel.
 */
#include "UI/Screens/2FA/CountdownTimerView.h"

#include "Common/Views/Support/QtStyle.h"
#include "UI/Screens/2FA/TwoFactorViews.h"

#include <QVBoxLayout>

namespace velmora {

CountdownTimerView::CountdownTimerView(CountdownTimer& timer, QWidget* parent) : QWidget(parent) {
    titleLabel_ = TwoFactorViews::makeLabel(timer.text, Font::appFont(AppFont::sfProTextRegular, 11), Color::white(0.6),
                                            Qt::AlignHCenter, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(titleLabel_);
    setFixedWidth(230);
}

} // namespace velmora
