#pragma once

#include "API/API.h"
#include "UI/Screens/Dialogs/BasicWindow.h"
#include "UI/Screens/Preferences/SmartAccessInputViewController.h"

#include <QPointer>
#include <functional>
#include <memory>

namespace velmora {

// The application-modal window of the smart-access name editor. Every `present` builds a
// new editor from the stored record. The window deletes itself once closed.
class SmartAccessInputWindowController : public SmartAccessInputViewControllerDelegate {
public:
    SmartAccessInputWindowController(std::shared_ptr<API> api, std::function<std::shared_ptr<UserSettingsRepository>()> makeRepository,
                                     std::function<void()> refreshSmartAccessName);
    ~SmartAccessInputWindowController() override;

    // Shows the window with a fresh editor; input to the application's other windows waits
    // until it closes.
    void present();
    bool isOpen() const { return window_ && window_->isVisible(); }
    BasicWindow* window() const { return window_; }
    SmartAccessInputViewController* editor() const;

    QWidget* editorWindow() override { return window_; }

private:
    std::shared_ptr<API> api_;
    std::function<std::shared_ptr<UserSettingsRepository>()> makeRepository_;
    std::function<void()> refreshSmartAccessName_;
    QPointer<BasicWindow> window_;
};

} // namespace velmora
