#include "LocalDatabase/Models/RLMTwoFactorAuthMethodConfig.h"

namespace velmora {

int64_t RLMTwoFactorAuthMethodConfig::add(DatabaseConnection& connection) const {
    auto& insert = connection.prepare("INSERT INTO \"RLMTwoFactorAuthMethodConfig\" (\"phoneNumber\") VALUES (?)");
    insert.bind(1, phoneNumber);
    insert.run();
    return connection.lastInsertRowId();
}

std::optional<RLMTwoFactorAuthMethodConfig> RLMTwoFactorAuthMethodConfig::find(DatabaseConnection& connection,
                                                                               int64_t rowid) {
    auto& select = connection.prepare("SELECT \"phoneNumber\" FROM \"RLMTwoFactorAuthMethodConfig\" WHERE rowid = ?");
    select.bind(1, rowid);
    std::optional<RLMTwoFactorAuthMethodConfig> config;
    if (select.step()) config.emplace(select.optionalText(0));
    select.reset();
    return config;
}

} // namespace velmora
