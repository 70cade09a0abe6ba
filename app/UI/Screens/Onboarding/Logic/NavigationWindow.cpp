#include "UI/Screens/Onboarding/Logic/NavigationWindow.h"

#include <algorithm>

namespace velmora {

namespace {
std::vector<std::weak_ptr<NavigationWindow>>& openWindows() {
    static std::vector<std::weak_ptr<NavigationWindow>> windows;
    return windows;
}

// The live members, most recently added first; the gone ones are dropped from the list.
template <typename Delegate>
std::vector<std::shared_ptr<Delegate>> liveNewestFirst(MulticastDelegate<Delegate>& list) {
    std::vector<std::shared_ptr<Delegate>> live;
    auto& wrappers = list.weakDelegates;
    wrappers.erase(std::remove_if(wrappers.begin(), wrappers.end(),
                                  [&live](const WeakWrapper<Delegate>& wrapper) {
                                      auto strong = wrapper.value.lock();
                                      if (!strong) return true;
                                      live.push_back(std::move(strong));
                                      return false;
                                  }),
                   wrappers.end());
    std::reverse(live.begin(), live.end());
    return live;
}
} // namespace

NavigationWindow::NavigationWindow(std::shared_ptr<NavigationWindowPresenter> presenter)
    : presenter_(std::move(presenter)) {}

std::shared_ptr<NavigationWindow> NavigationWindow::make(std::shared_ptr<NavigationWindowPresenter> presenter) {
    std::shared_ptr<NavigationWindow> window(new NavigationWindow(std::move(presenter)));
    auto& windows = openWindows();
    windows.erase(std::remove_if(windows.begin(), windows.end(), [](const auto& weak) { return weak.expired(); }),
                  windows.end());
    windows.push_back(window);
    return window;
}

std::shared_ptr<NavigationWindow> NavigationWindow::existing() {
    for (const auto& weak : openWindows()) {
        if (auto window = weak.lock()) return window;
    }
    return nullptr;
}

std::shared_ptr<NavigationController> NavigationWindow::controllerFor(const Screen& screen) {
    // Every source is asked; the earliest-added one that answers wins.
    std::shared_ptr<NavigationController> answer;
    for (const auto& source : liveNewestFirst(dataSources)) {
        if (auto controller = source->viewController(screen)) answer = std::move(controller);
    }
    return answer;
}

void NavigationWindow::makeCurrent(std::optional<ScreenController> entry) {
    shouldCenter_ = !currentScreen_.has_value();
    currentScreen_ = std::move(entry);
}

void NavigationWindow::navigate(const Screen& screen, bool clearingBackStack) {
    if (clearingBackStack) backStack_.clear();
    if (currentScreen_) backStack_.push_back(*currentScreen_);
    forwardStack_.clear();
    auto controller = controllerFor(screen);
    makeCurrent(ScreenController{screen, std::move(controller)});
    refreshWindow();
}

void NavigationWindow::goBack() {
    if (backStack_.empty()) return;
    ScreenController entry = backStack_.back();
    backStack_.pop_back();
    if (entry.screen.kind == Screen::Case::accountLogin) {
        // Back to the e-mail screen forgets where the member went from it.
        forwardStack_.clear();
    } else if (currentScreen_) {
        forwardStack_.push_back(*currentScreen_);
    }
    makeCurrent(entry);
    refreshWindow();
    if (entry.controller) entry.controller->prepareForReturn();
}

void NavigationWindow::goForward() {
    if (forwardStack_.empty()) return;
    ScreenController entry = forwardStack_.back();
    forwardStack_.pop_back();
    if (currentScreen_) backStack_.push_back(*currentScreen_);
    makeCurrent(std::move(entry));
    refreshWindow();
}

void NavigationWindow::popToLastNonTwoFactorScreen() {
    std::optional<ScreenController> found;
    while (!backStack_.empty()) {
        ScreenController entry = backStack_.back();
        backStack_.pop_back();
        if (!entry.screen.isTwoFactor()) {
            found = std::move(entry);
            break;
        }
    }
    makeCurrent(found);
    refreshWindow();
    if (currentScreen_ && currentScreen_->controller) currentScreen_->controller->prepareForReturn();
}

void NavigationWindow::resetHistory() {
    backStack_.clear();
    forwardStack_.clear();
    makeCurrent(std::nullopt);
    refreshWindow();
}

void NavigationWindow::refreshWindow() {
    NavigationWindowRefresh refresh;
    if (!currentScreen_) {
        if (presenter_) presenter_->refresh(refresh);
        return;
    }
    auto delegate = presentingDelegate.lock();
    refresh.keepsAboveOthers = delegate && delegate->keepsWindowAboveOthers();
    refresh.current = currentScreen_;
    refresh.backEnabled = !backStack_.empty();
    refresh.forwardEnabled = !forwardStack_.empty();
    isNavigationEnabled_ = currentScreen_->screen.navigationControls() == Screen::Controls::whenHistoryExists &&
                           (!backStack_.empty() || !forwardStack_.empty());
    refresh.controlsVisible = isNavigationEnabled_;
    refresh.center = shouldCenter_;
    if (presenter_) presenter_->refresh(refresh);
}

void NavigationWindow::handleCloseButton() {
    if (!currentScreen_) return;
    if (currentScreen_->screen.kind == Screen::Case::showRecoveryCodes) {
        if (currentScreen_->controller) currentScreen_->controller->handleCloseRequest();
        return;
    }
    isButtonAction_ = true;
    close();
}

void NavigationWindow::close() {
    // A delegate told of the close may let go of the last hold on this window (a finished
    // two-factor flow releases its coordinator): the window lives until it is done here.
    auto keepAlive = weak_from_this().lock();
    if (presenter_) presenter_->closeWindow();
    bool byButton = isButtonAction_;
    for (const auto& delegate : liveNewestFirst(navigationDelegates)) delegate->navigationWindowDidClose(byButton);
    isButtonAction_ = false;
}

void NavigationWindow::showWindow() {
    if (presenter_) presenter_->showWindow();
}

} // namespace velmora
