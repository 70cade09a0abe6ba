#pragma once

#include "platform/storage/UserDefaults.h"

#include <memory>
#include <set>
#include <string>

namespace velmora {

// Which chat messages are unread and which were read, kept in the user defaults; every
// store announces the new count ("liveChatUnreadMessageCountChanged", "counterValue").
class LiveChatUnreadMessagesCounter {
public:
    static constexpr const char* unreadMessagesKey = "liveChatUnreadMessagesKey";
    static constexpr const char* readMessagesKey = "liveChatReadMessagesKey";
    static constexpr const char* countChangedNotification = "liveChatUnreadMessageCountChanged";
    static constexpr const char* counterValueKey = "counterValue";

    explicit LiveChatUnreadMessagesCounter(std::shared_ptr<platform::UserDefaults> defaults) : defaults(std::move(defaults)) {}

    // True when the identifier was neither read nor already unread (it is stored as unread).
    bool registerUnread(const std::string& identifier);
    // A missing or non-array value reads as empty; non-text entries are skipped.
    std::set<std::string> identifiers(const std::string& key) const;
    void store(const std::set<std::string>& identifiers, const std::string& key);
    // Every unread identifier becomes read, and none is unread any more.
    void markAllRead();

    const std::shared_ptr<platform::UserDefaults> defaults;
};

} // namespace velmora
