#include "UI/Screens/LiveChat/LiveChatWindowPresenter.h"

#include "UI/Screens/LiveChat/Logic/LiveChatPagePolicy.h"

#include "Core/Logger/FileRevealer.h"

#include "platform/concurrency/DispatchQueue.h"

#include <QApplication>
#include <QFileDialog>

namespace velmora {

LiveChatWindowPresenter::LiveChatWindowPresenter(std::shared_ptr<LiveChatURLProvider> urlProvider,
                                                 std::shared_ptr<LiveChatWebBridge> webBridge)
    : urlProvider_(std::move(urlProvider)), webBridge_(std::move(webBridge)) {}

LiveChatWindowPresenter::~LiveChatWindowPresenter() {
    // The window holds the view; a view never put in a window is ours alone.
    if (windowController_) {
        delete windowController_;
    } else {
        delete viewController_;
    }
}

std::pair<std::shared_ptr<LiveChat>, std::shared_ptr<LiveChatWindowPresenter>> LiveChatWindowPresenter::makeLiveChat(
    std::shared_ptr<LiveChatURLProvider> urlProvider, std::shared_ptr<LiveChatUnreadMessagesCounter> counter) {
    auto bridge = std::make_shared<LiveChatWebBridge>();
    auto presenter = std::make_shared<LiveChatWindowPresenter>(urlProvider, bridge);
    auto chat = std::make_shared<LiveChat>(std::move(urlProvider), bridge, std::move(counter), presenter);
    bridge->delegate = chat;
    return {chat, presenter};
}

LiveChatViewController* LiveChatWindowPresenter::viewController() {
    if (!viewController_) {
        viewController_ = new LiveChatViewController(urlProvider_, webBridge_);
        viewController_->delegate = weak_from_this();
        std::weak_ptr<LiveChatWindowPresenter> weak = weak_from_this();
        viewController_->page()->fileChooser = [weak]() -> QStringList {
            auto self = weak.lock();
            if (!self) return {};
            if (self->fileChooser) return self->fileChooser();
            QString file = QFileDialog::getOpenFileName(self->windowController_);
            return file.isEmpty() ? QStringList() : QStringList{file};
        };
    }
    return viewController_;
}

LiveChatWindowController* LiveChatWindowPresenter::windowController() {
    if (!windowController_) windowController_ = new LiveChatWindowController(viewController());
    return windowController_;
}

void LiveChatWindowPresenter::show() {
    auto* window = windowController();
    QWidget* active = QApplication::activeWindow();
    if (active && active != window) lastKeyWindow_ = active;
    window->show();
    window->raise();
    window->activateWindow();
}

void LiveChatWindowPresenter::closeChatWindow() {
    if (windowController_) windowController_->close();
}

void LiveChatWindowPresenter::restoreLastKeyWindow() {
    if (lastKeyWindow_) {
        lastKeyWindow_->raise();
        lastKeyWindow_->activateWindow();
    }
    lastKeyWindow_.clear();
}

void LiveChatWindowPresenter::handleLink(const QUrl& url) {
    if (!LiveChatPagePolicy::opensInBrowser(url.scheme().toStdString())) return;
    if (linkOpener) {
        linkOpener(url);
    } else {
        // xdg-open with the member's own environment, as the sign-in opens the browser
        // (Qt's opener would hand the browser Velmora's environment); off the main queue,
        // as xdg-open waits for some browsers.
        auto address = url.toString(QUrl::FullyEncoded).toStdString();
        platform::DispatchQueue::global()->async([address] { FileRevealer::runProgram({"xdg-open", address}); });
    }
}

} // namespace velmora
