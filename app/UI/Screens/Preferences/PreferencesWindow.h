#pragma once

#include "UI/Screens/Preferences/Logic/PreferencesProtocols.h"

#include <QMainWindow>
#include <memory>

namespace velmora {

// The titled preferences window with its toolbar of tabs; the content is the chosen tab's
// screen. Closing it drops the content and tells its delegate.
class PreferencesWindow : public QMainWindow {
public:
    explicit PreferencesWindow(QWidget* parent = nullptr);

    std::weak_ptr<PreferencesWindowDelegate> preferencesWindowDelegate;

    // Replaces the content; the old screen is deleted.
    void setContentViewController(QWidget* screen);
    QWidget* contentViewController() const { return centralWidget(); }
    // True once the window was closed (it is deleted soon after).
    bool isClosed() const { return closed_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool closed_ = false;
};

} // namespace velmora
