#include "UI/Screens/LiveChat/Logic/LiveChatUnreadMessagesCounter.h"

#include "platform/concurrency/NotificationCenter.h"

namespace velmora {

std::set<std::string> LiveChatUnreadMessagesCounter::identifiers(const std::string& key) const {
    std::set<std::string> result;
    auto stored = defaults->array(key);
    if (!stored || !stored->is_array()) return result;
    for (const auto& entry : *stored) {
        if (entry.is_string()) result.insert(entry.get<std::string>());
    }
    return result;
}

void LiveChatUnreadMessagesCounter::store(const std::set<std::string>& identifiers, const std::string& key) {
    platform::UserDefaults::Value array = platform::UserDefaults::Value::array();
    for (const auto& identifier : identifiers) array.push_back(identifier);
    defaults->setObject(key, array);
    platform::NotificationCenter::defaultCenter().post(
        countChangedNotification, {}, platform::UserInfo{{counterValueKey, static_cast<int>(identifiers.size())}});
}

bool LiveChatUnreadMessagesCounter::registerUnread(const std::string& identifier) {
    auto unread = identifiers(unreadMessagesKey);
    auto read = identifiers(readMessagesKey);
    if (read.count(identifier) || unread.count(identifier)) return false;
    unread.insert(identifier);
    store(unread, unreadMessagesKey);
    return true;
}

void LiveChatUnreadMessagesCounter::markAllRead() {
    auto read = identifiers(readMessagesKey);
    for (const auto& identifier : identifiers(unreadMessagesKey)) read.insert(identifier);
    store(read, readMessagesKey);
    store({}, unreadMessagesKey);
}

} // namespace velmora
