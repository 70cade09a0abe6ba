#include "UI/Screens/LiveChat/Logic/LiveChat.h"

namespace velmora {

LiveChat::LiveChat(std::shared_ptr<LiveChatURLProvider> urlProvider, std::shared_ptr<LiveChatWebBridge> webBridge,
                   std::shared_ptr<LiveChatUnreadMessagesCounter> unreadMessagesCounter,
                   std::shared_ptr<LiveChatWindowHost> windowHost)
    : urlProvider(std::move(urlProvider)),
      webBridge(std::move(webBridge)),
      unreadMessagesCounter(std::move(unreadMessagesCounter)),
      windowHost_(std::move(windowHost)) {}

void LiveChat::didReceiveMessage(const LiveChatMessage& message) {
    if (!unreadMessagesCounter->registerUnread(message.id)) return;
    if (auto target = delegate.lock()) target->didReceiveMessage(message);
}

void LiveChat::didRequestHideChatWindow() {
    if (windowHost_) windowHost_->closeChatWindow();
    unreadMessagesCounter->markAllRead();
    if (windowHost_) windowHost_->restoreLastKeyWindow();
}

} // namespace velmora
