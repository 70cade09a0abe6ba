#pragma once

#include "LocalDatabase/Stores/UsersStorage.h"

#include <memory>
#include <string>

namespace velmora {

// The chat account's identifiers and the signed-in member's name and e-mail, read afresh
// on each call (empty without a stored member or field).
class LiveChatConfigProvider {
public:
    struct Config {
        std::string license;
        std::string group;
        std::string name;
        std::string email;
    };
    virtual ~LiveChatConfigProvider() = default;
    virtual Config chatConfig() const = 0;
};

// The configuration from the application's chat account and the stored member.
class StoredMemberLiveChatConfigProvider final : public LiveChatConfigProvider {
public:
    explicit StoredMemberLiveChatConfigProvider(std::shared_ptr<UsersStorageProtocol> usersStorage)
        : usersStorage_(std::move(usersStorage)) {}
    Config chatConfig() const override;

private:
    std::shared_ptr<UsersStorageProtocol> usersStorage_;
};

} // namespace velmora
