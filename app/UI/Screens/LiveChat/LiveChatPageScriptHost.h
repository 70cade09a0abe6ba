#pragma once

#include "UI/Screens/LiveChat/Logic/LiveChatWebBridge.h"

#include <QPointer>
#include <QWebEnginePage>

namespace velmora {

// The bridge's way into the chat page: runs a script in the page's own world, and reports
// what the script threw as the evaluation's error. Does nothing once the page is gone.
class LiveChatPageScriptHost final : public LiveChatScriptHost {
public:
    explicit LiveChatPageScriptHost(QWebEnginePage* page) : page_(page) {}

    void evaluate(const std::string& script, std::function<void(std::optional<std::string> error)> completion) override;

private:
    QPointer<QWebEnginePage> page_;
};

} // namespace velmora
