#pragma once

#include "UI/App/Logic/AppDelegate.h"

#include <QMessageBox>

namespace velmora {

// The quit confirmation as a modal alert with a "do not ask again" check box. The answer
// reaches the delegate from the event loop, never from inside the call.
class QuitAlertPresenter {
public:
    static QMessageBox* present(const AppDelegate::QuitAlert& alert, AppDelegate::QuitAlertAnswer answer);
};

} // namespace velmora
