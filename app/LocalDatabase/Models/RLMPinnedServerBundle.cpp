#include "LocalDatabase/Models/RLMPinnedServerBundle.h"

namespace velmora {

void RLMPinnedServerBundle::addOrUpdate(DatabaseConnection& connection) const {
    auto& upsert = connection.prepare(
        "INSERT INTO \"RLMPinnedServerBundle\" (\"identifier\", \"order\") VALUES (?, ?) "
        "ON CONFLICT (\"identifier\") DO UPDATE SET \"order\" = excluded.\"order\"");
    upsert.bind(1, identifier).bind(2, order);
    upsert.run();
}

std::optional<RLMPinnedServerBundle> RLMPinnedServerBundle::forPrimaryKey(DatabaseConnection& connection,
                                                                         const std::string& identifier) {
    auto& select =
        connection.prepare("SELECT \"identifier\", \"order\" FROM \"RLMPinnedServerBundle\" WHERE \"identifier\" = ?");
    select.bind(1, identifier);
    std::optional<RLMPinnedServerBundle> pin;
    if (select.step()) {
        pin.emplace();
        pin->identifier = select.text(0);
        pin->order = select.int64(1);
    }
    select.reset();
    return pin;
}

} // namespace velmora
