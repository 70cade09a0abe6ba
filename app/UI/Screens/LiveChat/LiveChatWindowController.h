#pragma once

#include <QWidget>

namespace velmora {

class LiveChatViewController;

// The chat's window, titled "LiveChat", sized to its content. Closing it only hides it: the
// chat page stays loaded for the next time it is shown.
class LiveChatWindowController : public QWidget {
public:
    static constexpr const char* title = "LiveChat";

    explicit LiveChatWindowController(LiveChatViewController* contentViewController);

    LiveChatViewController* contentViewController() const { return content_; }

private:
    LiveChatViewController* content_;
};

} // namespace velmora
