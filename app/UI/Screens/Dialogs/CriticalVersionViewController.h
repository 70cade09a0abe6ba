#pragma once

#include "Common/Views/CenteredHeadlinesView/CenteredHeadlinesView.h"
#include "UI/Screens/Onboarding/Logic/NavigationController.h"

#include <QWidget>

namespace velmora {

// The screen the onboarding window shows instead of sign-in while this version is no
// longer supported: a title and two lines, nothing to click. As a screen of the navigation
// window it has nothing to reset and nothing to say about a close.
class CriticalVersionViewController : public QWidget, public NavigationController {
public:
    explicit CriticalVersionViewController(QWidget* parent = nullptr);

    CenteredHeadlinesView* headlinesView() const { return headlinesView_; }

private:
    CenteredHeadlinesView* headlinesView_;
};

} // namespace velmora
