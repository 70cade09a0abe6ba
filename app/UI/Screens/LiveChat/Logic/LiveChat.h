#pragma once

#include "UI/Screens/LiveChat/Logic/LiveChatUnreadMessagesCounter.h"
#include "UI/Screens/LiveChat/Logic/LiveChatURLProvider.h"
#include "UI/Screens/LiveChat/Logic/LiveChatWebBridge.h"

#include <memory>

namespace velmora {

class LiveChatDelegate {
public:
    virtual ~LiveChatDelegate() = default;
    virtual void didReceiveMessage(const LiveChatMessage& message) = 0;
};

// The chat's window as the holder drives it.
class LiveChatWindowHost {
public:
    virtual ~LiveChatWindowHost() = default;
    virtual void closeChatWindow() = 0;
    // Brings the window that was key before the chat back to the front, when it still exists.
    virtual void restoreLastKeyWindow() = 0;
};

// Holds the chat's pieces and answers the bridge: a new agent message is passed on only
// when the counter registers it as new; the page's hide request closes the window and
// marks every message read. Nothing in this version opens the chat.
class LiveChat : public LiveChatWebBridgeDelegate, public std::enable_shared_from_this<LiveChat> {
public:
    LiveChat(std::shared_ptr<LiveChatURLProvider> urlProvider, std::shared_ptr<LiveChatWebBridge> webBridge,
             std::shared_ptr<LiveChatUnreadMessagesCounter> unreadMessagesCounter,
             std::shared_ptr<LiveChatWindowHost> windowHost);

    std::weak_ptr<LiveChatDelegate> delegate;
    const std::shared_ptr<LiveChatURLProvider> urlProvider;
    const std::shared_ptr<LiveChatWebBridge> webBridge;
    const std::shared_ptr<LiveChatUnreadMessagesCounter> unreadMessagesCounter;

    void didReceiveMessage(const LiveChatMessage& message) override;
    void didRequestHideChatWindow() override;

private:
    std::shared_ptr<LiveChatWindowHost> windowHost_;
};

} // namespace velmora
