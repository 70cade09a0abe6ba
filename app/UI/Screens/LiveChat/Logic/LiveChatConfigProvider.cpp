#include "UI/Screens/LiveChat/Logic/LiveChatConfigProvider.h"

#include "Core/ServiceHosts.h"

namespace velmora {

LiveChatConfigProvider::Config StoredMemberLiveChatConfigProvider::chatConfig() const {
    Config config{ServiceHosts::chatLicense, ServiceHosts::chatGroup, "", ""};
    if (!usersStorage_) return config;
    if (auto user = usersStorage_->currentUser()) {
        config.name = user->name.value_or("");
        config.email = user->email.value_or("");
    }
    return config;
}

} // namespace velmora
