#include "LocalDatabase/Models/RLMUserServicesCredentials.h"

namespace velmora {

std::vector<RLMUserServicesCredentials> RLMUserServicesCredentials::all(DatabaseConnection& connection) {
    auto& select = connection.prepare("SELECT \"id\", \"username\" FROM \"RLMUserServicesCredentials\" ORDER BY rowid");
    std::vector<RLMUserServicesCredentials> all;
    while (select.step()) {
        RLMUserServicesCredentials credentials;
        credentials.id = select.int64(0);
        credentials.username = select.optionalText(1);
        all.push_back(std::move(credentials));
    }
    select.reset();
    return all;
}

void RLMUserServicesCredentials::add(DatabaseConnection& connection) const {
    auto& insert = connection.prepare(
        "INSERT INTO \"RLMUserServicesCredentials\" (\"id\", \"username\", \"password\") VALUES (?, ?, NULL)");
    insert.bind(1, id).bind(2, username);
    insert.run();
}

void RLMUserServicesCredentials::deleteAll(DatabaseConnection& connection) {
    connection.exec("DELETE FROM \"RLMUserServicesCredentials\"");
}

} // namespace velmora
