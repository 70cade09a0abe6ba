#include "UI/Screens/Onboarding/CriticalVersionViewController.h"

#include "Common/Logic/Palette.h"
#include "Common/Views/Labels/NSLabel.h"
#include "Common/Views/Support/ViewHelpers.h"
#include "Core/LocalizedString.h"
#include "UI/Screens/Onboarding/OnboardingStyle.h"

#include <QVBoxLayout>

namespace velmora {

CriticalVersionViewController::CriticalVersionViewController(QWidget* parent) : QWidget(parent) {
    ViewHelpers::setBackground(this, palette::windowBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(50, 44, 50, 44);
    column->setSpacing(12);
    column->addWidget(OnboardingStyle::title(localizedString("critical_version_screen_title")));
    column->addWidget(OnboardingStyle::caption(localizedString("critical_version_screen_note")));
}

} // namespace velmora
