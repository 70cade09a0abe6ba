#pragma once

#include "Core/Logger/LineLogger.h"

#include "platform/concurrency/Clock.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// A chat message from an agent, as the chat page reports it.
struct LiveChatMessage {
    std::string id;
    std::string text;
    platform::WallTime date;
    std::string authorName;
    nlohmann::json rawMessage;
};

// Where the chat page runs: evaluates a script in it; the completion gets an error text
// when the evaluation failed.
class LiveChatScriptHost {
public:
    virtual ~LiveChatScriptHost() = default;
    virtual void evaluate(const std::string& script, std::function<void(std::optional<std::string> error)> completion) = 0;
};

class LiveChatWebBridgeDelegate {
public:
    virtual ~LiveChatWebBridgeDelegate() = default;
    virtual void didReceiveMessage(const LiveChatMessage& message) = 0;
    virtual void didRequestHideChatWindow() = 0;
};

// Carries messages between the chat page and the application. Scripts sent before the
// page's first known message wait, in order, and go out then.
class LiveChatWebBridge {
public:
    static constexpr const char* blurScript = "LiveChatWidget_emitBlur();";

    explicit LiveChatWebBridge(std::shared_ptr<LineLogger> logger = LineLogger::shared()) : logger_(std::move(logger)) {}

    std::weak_ptr<LiveChatScriptHost> webView;
    std::weak_ptr<LiveChatWebBridgeDelegate> delegate;

    void handleMessage(const nlohmann::json& body);
    void send(const std::string& script);

    bool isWebAppActive() const { return isWebAppActive_; }
    const std::vector<std::string>& delayedMessages() const { return delayedMessages_; }

    // A decimal number with an optional fraction, nothing around it.
    static std::optional<double> timestampSeconds(const nlohmann::json& value);

private:
    void evaluate(const std::string& script);

    std::shared_ptr<LineLogger> logger_;
    std::vector<std::string> delayedMessages_;
    bool isWebAppActive_ = false;
};

} // namespace velmora
