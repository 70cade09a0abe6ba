#pragma once

#include "Common/Views/CenteredHeadlinesView/CenteredHeadlinesView.h"

#include <QWidget>

namespace velmora {

// The screen the onboarding window shows instead of sign-in while this version is no
// longer supported: a title and two lines, nothing to click.
class CriticalVersionViewController : public QWidget {
public:
    explicit CriticalVersionViewController(QWidget* parent = nullptr);

    CenteredHeadlinesView* headlinesView() const { return headlinesView_; }

private:
    CenteredHeadlinesView* headlinesView_;
};

} // namespace velmora
