#include "LocalDatabase/Models/RLMDSPRule.h"

namespace velmora {

void RLMDSPRule::add(DatabaseConnection& connection, int64_t owner, int list, int64_t position) const {
    auto& insert = connection.prepare(
        "INSERT INTO \"RLMDSPRule\" (\"owner\", \"list\", \"position\", \"identifier\", \"criteria\") "
        "VALUES (?, ?, ?, ?, ?)");
    insert.bind(1, owner).bind(2, list).bind(3, position).bind(4, identifier).bind(5, criteria);
    insert.run();
}

} // namespace velmora
