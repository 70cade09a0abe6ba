#include "LocalDatabase/Models/RLMAppVersionCheck.h"

namespace velmora {

RLMAppVersionCheck::RLMAppVersionCheck(const AppVersionCheck& check) : supportedVersion(check.supportedVersion) {
    switch (check.status) {
    case AppVersionCheck::Status::supported: status = "supported"; break;
    case AppVersionCheck::Status::warning: status = "warning"; break;
    case AppVersionCheck::Status::critical: status = "critical"; break;
    }
}

AppVersionCheck RLMAppVersionCheck::toModel() const {
    AppVersionCheck check;
    check.status = status == "warning"    ? AppVersionCheck::Status::warning
                   : status == "critical" ? AppVersionCheck::Status::critical
                                          : AppVersionCheck::Status::supported;
    check.supportedVersion = supportedVersion;
    return check;
}

int64_t RLMAppVersionCheck::add(DatabaseConnection& connection) const {
    auto& insert =
        connection.prepare("INSERT INTO \"RLMAppVersionCheck\" (\"status\", \"supportedVersion\") VALUES (?, ?)");
    insert.bind(1, status).bind(2, supportedVersion);
    insert.run();
    return connection.lastInsertRowId();
}

std::optional<RLMAppVersionCheck> RLMAppVersionCheck::find(DatabaseConnection& connection, int64_t rowid) {
    auto& select =
        connection.prepare("SELECT \"status\", \"supportedVersion\" FROM \"RLMAppVersionCheck\" WHERE rowid = ?");
    select.bind(1, rowid);
    std::optional<RLMAppVersionCheck> check;
    if (select.step()) {
        check.emplace();
        check->status = select.text(0);
        check->supportedVersion = select.optionalText(1);
    }
    select.reset();
    return check;
}

} // namespace velmora
