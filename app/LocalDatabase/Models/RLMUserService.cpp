#include "LocalDatabase/Models/RLMUserService.h"

#include "LocalDatabase/StoredDate.h"

namespace velmora {

RLMUserService::RLMUserService(const clientapi::UserService& userService)
    : id(userService.id.value_or(0)),
      expiresAt(userService.expiresAt),
      ignoreExpiresAt(userService.ignoreExpiresAt.value_or(false)) {
    if (userService.service) service.emplace(*userService.service);
}

clientapi::UserService RLMUserService::toModel() const {
    std::optional<clientapi::Service> model;
    if (service) model = service->toModel();
    return clientapi::UserService(id, expiresAt, ignoreExpiresAt, std::move(model));
}

std::vector<RLMUserService> RLMUserService::all(DatabaseConnection& connection) {
    auto& select = connection.prepare(
        "SELECT us.\"id\", us.\"expiresAt\", us.\"ignoreExpiresAt\", s.rowid, s.\"id\", s.\"name\", s.\"identifier\" "
        "FROM \"RLMUserService\" us LEFT JOIN \"RLMService\" s ON s.rowid = us.\"service\" ORDER BY us.rowid");
    std::vector<RLMUserService> all;
    while (select.step()) {
        RLMUserService userService;
        userService.id = select.int64(0);
        userService.expiresAt = storeddate::fromStored(select.optionalInt64(1));
        userService.ignoreExpiresAt = select.boolean(2);
        if (!select.isNull(3)) {
            userService.service.emplace();
            userService.service->id = select.int64(4);
            userService.service->name = select.optionalText(5);
            userService.service->identifier = select.optionalText(6);
        }
        all.push_back(std::move(userService));
    }
    select.reset();
    return all;
}

void RLMUserService::add(DatabaseConnection& connection) const {
    std::optional<int64_t> serviceRow;
    if (service) {
        auto& insert =
            connection.prepare("INSERT INTO \"RLMService\" (\"id\", \"name\", \"identifier\") VALUES (?, ?, ?)");
        insert.bind(1, service->id).bind(2, service->name).bind(3, service->identifier);
        insert.run();
        serviceRow = connection.lastInsertRowId();
    }
    auto& insert = connection.prepare(
        "INSERT INTO \"RLMUserService\" (\"id\", \"expiresAt\", \"ignoreExpiresAt\", \"service\") VALUES (?, ?, ?, ?)");
    insert.bind(1, id).bind(2, storeddate::toStored(expiresAt)).bind(3, ignoreExpiresAt).bind(4, serviceRow);
    insert.run();
}

void RLMUserService::deleteAll(DatabaseConnection& connection) {
    connection.exec(
        "DELETE FROM \"RLMService\" WHERE rowid IN (SELECT \"service\" FROM \"RLMUserService\" WHERE \"service\" IS "
        "NOT NULL)");
    connection.exec("DELETE FROM \"RLMUserService\"");
}

} // namespace velmora
