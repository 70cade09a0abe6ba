#include "UI/Screens/Dialogs/CriticalVersionViewController.h"

#include "Common/Logic/Palette.h"
#include "Common/Views/Support/ViewHelpers.h"
#include "Core/LocalizedString.h"

#include <QVBoxLayout>

namespace velmora {

CriticalVersionViewController::CriticalVersionViewController(QWidget* parent)
    : QWidget(parent), headlinesView_(new CenteredHeadlinesView) {
    // The onboarding card's colour: the screen is shown inside that card.
    ViewHelpers::setBackground(this, palette::windowBackground);
    headlinesView_->setHeadlines(localizedString("critical_version_screen_title"),
                                 {HeadlinesBodyItem(localizedString("critical_version_screen_description")),
                                  HeadlinesBodyItem(localizedString("critical_version_screen_note"))});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 56, 40, 56);
    layout->addWidget(headlinesView_);
    // The lines stay together at the top; the room below stays empty.
    layout->addStretch(1);
}

} // namespace velmora
