#include "LocalDatabase/Models/RLMSmartAccessDeviceName.h"

namespace velmora {

int64_t RLMSmartAccessDeviceName::add(DatabaseConnection& connection) const {
    auto& insert = connection.prepare("INSERT INTO \"RLMSmartAccessDeviceName\" (\"name\", \"fqdn\") VALUES (?, ?)");
    insert.bind(1, name).bind(2, fqdn);
    insert.run();
    return connection.lastInsertRowId();
}

std::optional<RLMSmartAccessDeviceName> RLMSmartAccessDeviceName::find(DatabaseConnection& connection, int64_t rowid) {
    auto& select = connection.prepare("SELECT \"name\", \"fqdn\" FROM \"RLMSmartAccessDeviceName\" WHERE rowid = ?");
    select.bind(1, rowid);
    std::optional<RLMSmartAccessDeviceName> name;
    if (select.step()) {
        name.emplace();
        name->name = select.text(0);
        name->fqdn = select.text(1);
    }
    select.reset();
    return name;
}

void RLMSmartAccessDeviceName::remove(DatabaseConnection& connection, int64_t rowid) {
    auto& remove = connection.prepare("DELETE FROM \"RLMSmartAccessDeviceName\" WHERE rowid = ?");
    remove.bind(1, rowid);
    remove.run();
}

} // namespace velmora
