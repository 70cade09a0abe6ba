#pragma once

#include "UI/Screens/Main/Logic/ActionBarModel.h"

#include <QDialog>

namespace velmora {

// The About window: the application's name, version, build and credits.
class AboutDialog : public QDialog {
public:
    explicit AboutDialog(const ActionBarModel::AboutValues& values, QWidget* parent = nullptr);
    // Builds the values for this year and the installed version, and shows the window.
    static AboutDialog* present();
};

} // namespace velmora
