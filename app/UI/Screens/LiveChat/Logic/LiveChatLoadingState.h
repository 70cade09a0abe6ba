#pragma once

#include <string>

namespace velmora {

// What the chat window's loading overlay shows: a spinner while the page is on its way,
// nothing once it is there, a red cover when it could not be had.
struct LiveChatLoadingState {
    enum class Kind { error, loading, hidden };
    Kind kind = Kind::hidden;
    // The failure's text (error only); kept for the log and tests, not drawn.
    std::string message;

    static LiveChatLoadingState hidden() { return {Kind::hidden, {}}; }
    static LiveChatLoadingState loading() { return {Kind::loading, {}}; }
    static LiveChatLoadingState error(std::string message) { return {Kind::error, std::move(message)}; }
    bool operator==(const LiveChatLoadingState&) const = default;
};

} // namespace velmora
