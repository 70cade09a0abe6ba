#pragma once

// A home in which a member is signed in: the member in the database, the tokens in the
// keychain, and the VPN profile step already seen. The home is the one VELMORA_HOME names
// for the process that calls it (the Xvfb tests, and the tray benchmark's seeding program).

#include "API/LocalTokensStorage.h"
#include "Composition/CoreFactory.h"
#include "LocalDatabase/LocalDatabase.h"
#include "LocalDatabase/Stores/LocalUsersStorage.h"

#include "platform/storage/Keychain.h"
#include "platform/storage/UserDefaults.h"

#include <memory>
#include <optional>
#include <string>

namespace velmora::xvfb {

// The tokens a seeded home signs in with; the service accepts them from the start.
inline constexpr const char* seededAccessToken = "seeded-access-4c1e";
inline constexpr const char* seededRenewToken = "seeded-renew-9b27";

inline void seedSignedInMemberHome() {
    auto database = std::make_shared<LocalDatabase>();
    LocalUsersStorage users(database);
    B2BUser member("member-1", std::string("Member"), std::string("m@example.com"), std::nullopt, std::nullopt,
                   std::string("LT"), false);
    database->write([&](DatabaseConnection* c) { users.replaceUser(c, member); });
    LocalTokensStorage(std::make_shared<platform::Keychain>(CoreFactory::tokensKeychainService))
        .setTokens(clientapi::Tokens(3600, std::string(seededAccessToken), std::string(seededRenewToken)));
    auto defaults = platform::UserDefaults::standard();
    defaults->set("hasUserUnderstoodTheProcessOfCreatingVPNProfile", true);
    defaults->synchronize();
}

} // namespace velmora::xvfb
