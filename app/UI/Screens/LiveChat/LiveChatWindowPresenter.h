#pragma once

#include "UI/Screens/LiveChat/LiveChatViewController.h"
#include "UI/Screens/LiveChat/LiveChatWindowController.h"
#include "UI/Screens/LiveChat/Logic/LiveChat.h"

#include <QPointer>

#include <functional>
#include <memory>

namespace velmora {

// Makes and shows the chat's window for the chat holder: the view and window are made on
// first use and kept; closing brings back the window that was active before the chat.
// Links of the page go to the desktop's browser (web and mail addresses only); the page's
// file picker is a file dialog.
class LiveChatWindowPresenter final : public LiveChatWindowHost,
                                      public LiveChatViewControllerDelegate,
                                      public std::enable_shared_from_this<LiveChatWindowPresenter> {
public:
    // Opens an address on the desktop; the default asks the desktop (xdg-open, with the
    // member's own environment).
    using LinkOpener = std::function<void(const QUrl&)>;

    LiveChatWindowPresenter(std::shared_ptr<LiveChatURLProvider> urlProvider, std::shared_ptr<LiveChatWebBridge> webBridge);
    ~LiveChatWindowPresenter() override;

    // The chat holder over a new bridge and this presenter; the bridge answers to it.
    static std::pair<std::shared_ptr<LiveChat>, std::shared_ptr<LiveChatWindowPresenter>> makeLiveChat(
        std::shared_ptr<LiveChatURLProvider> urlProvider, std::shared_ptr<LiveChatUnreadMessagesCounter> counter);

    LinkOpener linkOpener;
    LiveChatWebPage::FileChooser fileChooser;

    LiveChatViewController* viewController();
    LiveChatWindowController* windowController();
    // Shows the chat window in front, remembering the window that was active.
    void show();

    void closeChatWindow() override;
    void restoreLastKeyWindow() override;
    void handleLink(const QUrl& url) override;

private:
    std::shared_ptr<LiveChatURLProvider> urlProvider_;
    std::shared_ptr<LiveChatWebBridge> webBridge_;
    QPointer<LiveChatViewController> viewController_;
    QPointer<LiveChatWindowController> windowController_;
    QPointer<QWidget> lastKeyWindow_;
};

} // namespace velmora
