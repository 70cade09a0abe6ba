#include "UI/Screens/Preferences/SmartAccessInputWindowController.h"

#include "UI/App/UnavailableScreensFactory.h"

namespace velmora {

SmartAccessInputWindowController::SmartAccessInputWindowController(
    std::shared_ptr<API> api, std::function<std::shared_ptr<UserSettingsRepository>()> makeRepository,
    std::function<void()> refreshSmartAccessName)
    : api_(std::move(api)), makeRepository_(std::move(makeRepository)),
      refreshSmartAccessName_(std::move(refreshSmartAccessName)) {}

SmartAccessInputWindowController::~SmartAccessInputWindowController() {
    if (window_) window_->close();
}

SmartAccessInputViewController* SmartAccessInputWindowController::editor() const {
    return window_ ? dynamic_cast<SmartAccessInputViewController*>(window_->contentView()) : nullptr;
}

void SmartAccessInputWindowController::present() {
    // A closed window is on its way out (it deletes itself): never reuse it.
    if (!window_ || !window_->isVisible()) {
        window_ = new BasicWindow;
        window_->setAttribute(Qt::WA_DeleteOnClose);
        window_->setWindowModality(Qt::ApplicationModal);
    }
    auto model = std::make_shared<SmartAccessInputViewModel>(api_, makeRepository_(), refreshSmartAccessName_);
    window_->setContentView(new SmartAccessInputViewController(std::move(model), this));
    UnavailableScreensFactory::bringToFront(window_);
}

} // namespace velmora
