#pragma once

#include "UI/Screens/Onboarding/Logic/NavigationController.h"

#include <QWidget>

namespace velmora {

// The forced-update screen: this version may no longer connect.
class CriticalVersionViewController : public QWidget, public NavigationController {
public:
    explicit CriticalVersionViewController(QWidget* parent = nullptr);
};

} // namespace velmora
