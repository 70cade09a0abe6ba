#include "UI/Screens/LiveChat/Logic/LiveChatWebBridge.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <regex>

namespace velmora {

std::optional<double> LiveChatWebBridge::timestampSeconds(const nlohmann::json& value) {
    if (value.is_number()) {
        double seconds = value.get<double>();
        return std::isfinite(seconds) ? std::optional(seconds) : std::nullopt;
    }
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    static const std::regex plainDecimal(R"([+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+))");
    if (text.size() > 64 || !std::regex_match(text, plainDecimal)) return std::nullopt;
    double seconds = std::strtod(text.c_str(), nullptr);
    return std::isfinite(seconds) ? std::optional(seconds) : std::nullopt;
}

void LiveChatWebBridge::handleMessage(const nlohmann::json& body) {
    const auto type = body.is_object() ? body.find("messageType") : body.end();
    if (type == body.end() || !type->is_string() ||
        (*type != "newMessage" && *type != "hideChatWindow")) {
        logger_->info("[LiveChatWebBridge] Unknown message type");
        return;
    }
    isWebAppActive_ = true;
    auto waiting = std::move(delayedMessages_);
    delayedMessages_.clear();
    for (const auto& script : waiting) evaluate(script);

    if (*type == "hideChatWindow") {
        if (auto target = delegate.lock()) target->didRequestHideChatWindow();
        return;
    }
    auto text = body.find("text");
    auto id = body.find("id");
    auto timestamp = body.find("timestamp");
    auto author = body.find("author");
    std::optional<double> seconds;
    if (timestamp != body.end()) seconds = timestampSeconds(*timestamp);
    if (text == body.end() || !text->is_string() || id == body.end() || !id->is_string() || !seconds ||
        author == body.end() || !author->is_object() || !author->contains("name") || !(*author)["name"].is_string()) {
        logger_->info("[LiveChatWebBridge] Could not parse message");
        return;
    }
    LiveChatMessage message;
    message.id = id->get<std::string>();
    message.text = text->get<std::string>();
    message.date = platform::WallTime(std::chrono::duration_cast<platform::WallTime::duration>(
        std::chrono::duration<double>(*seconds)));
    message.authorName = (*author)["name"].get<std::string>();
    message.rawMessage = body;
    if (auto target = delegate.lock()) target->didReceiveMessage(message);
}

void LiveChatWebBridge::send(const std::string& script) {
    if (!isWebAppActive_) {
        delayedMessages_.push_back(script);
        return;
    }
    evaluate(script);
}

void LiveChatWebBridge::evaluate(const std::string& script) {
    auto host = webView.lock();
    if (!host) return;
    auto logger = logger_;
    host->evaluate(script, [logger, script](std::optional<std::string> error) {
        if (error) {
            logger->info("[LiveChatWebBridge] Sending message to web bridge error: '" + *error + "' message: '" +
                         script + "'");
        }
    });
}

} // namespace velmora
