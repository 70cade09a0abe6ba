#include "LocalDatabase/Stores/LocalUserServicesCredentialsStorage.h"

#include "LocalDatabase/Models/RLMUserServicesCredentials.h"

namespace velmora {

std::optional<VPNCredentials> LocalUserServicesCredentialsStorage::credentials() {
    std::vector<RLMUserServicesCredentials> rows;
    {
        auto connection = database->connection();
        rows = RLMUserServicesCredentials::all(*connection);
    }
    if (rows.empty() || !rows.front().username) return std::nullopt;
    return VPNCredentials::make(keychain, *rows.front().username);
}

void LocalUserServicesCredentialsStorage::replaceCredentials(
    DatabaseConnection* connection, const std::optional<clientapi::UserServicesCredentials>& credentials) {
    if (!connection) return;
    // A keychain failure leaves the item as it was; the database change stands.
    for (const auto& row : RLMUserServicesCredentials::all(*connection)) {
        if (!row.username) continue;
        try {
            keychain->remove(*row.username);
        } catch (const std::exception&) {
        }
    }
    RLMUserServicesCredentials::deleteAll(*connection);
    if (!credentials) return;
    RLMUserServicesCredentials(*credentials).add(*connection);
    if (!credentials->username) return;
    try {
        if (credentials->password) {
            keychain->set(*credentials->username, *credentials->password);
        } else {
            keychain->remove(*credentials->username);
        }
    } catch (const std::exception&) {
    }
}

} // namespace velmora
