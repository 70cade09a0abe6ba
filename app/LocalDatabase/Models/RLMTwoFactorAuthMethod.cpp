#include "LocalDatabase/Models/RLMTwoFactorAuthMethod.h"

namespace velmora {

namespace {

const char* textOf(TwoFactorAuthMethod::Method method) {
    switch (method) {
    case TwoFactorAuthMethod::Method::totp: return "totp";
    case TwoFactorAuthMethod::Method::sms: return "sms";
    case TwoFactorAuthMethod::Method::recovery: return "recovery";
    case TwoFactorAuthMethod::Method::unknown: break;
    }
    return "unknown";
}

TwoFactorAuthMethod::Method methodOf(const std::string& text) {
    if (text == "totp") return TwoFactorAuthMethod::Method::totp;
    if (text == "sms") return TwoFactorAuthMethod::Method::sms;
    if (text == "recovery") return TwoFactorAuthMethod::Method::recovery;
    return TwoFactorAuthMethod::Method::unknown;
}

} // namespace

RLMTwoFactorAuthMethod::RLMTwoFactorAuthMethod(const TwoFactorAuthMethod& model)
    : method(textOf(model.method)), enabled(model.enabled) {
    config.emplace(model.config ? model.config->phoneNumber : std::nullopt);
}

TwoFactorAuthMethod RLMTwoFactorAuthMethod::toModel() const {
    return TwoFactorAuthMethod(methodOf(method), enabled,
                               config ? config->toModel() : TwoFactorAuthMethodConfig(std::nullopt));
}

std::vector<RLMTwoFactorAuthMethod> RLMTwoFactorAuthMethod::all(DatabaseConnection& connection) {
    std::vector<RLMTwoFactorAuthMethod> all;
    std::vector<std::optional<int64_t>> configs;
    auto& select =
        connection.prepare("SELECT \"method\", \"enabled\", \"config\" FROM \"RLMTwoFactorAuthMethod\" ORDER BY rowid");
    while (select.step()) {
        RLMTwoFactorAuthMethod method;
        method.method = select.text(0);
        method.enabled = select.boolean(1);
        configs.push_back(select.optionalInt64(2));
        all.push_back(std::move(method));
    }
    select.reset();
    for (size_t i = 0; i < all.size(); ++i) {
        if (configs[i]) all[i].config = RLMTwoFactorAuthMethodConfig::find(connection, *configs[i]);
    }
    return all;
}

void RLMTwoFactorAuthMethod::add(DatabaseConnection& connection) const {
    std::optional<int64_t> configRow;
    if (config) configRow = config->add(connection);
    auto& insert = connection.prepare(
        "INSERT INTO \"RLMTwoFactorAuthMethod\" (\"method\", \"enabled\", \"config\") VALUES (?, ?, ?)");
    insert.bind(1, method).bind(2, enabled).bind(3, configRow);
    insert.run();
}

void RLMTwoFactorAuthMethod::deleteAll(DatabaseConnection& connection) {
    connection.exec(
        "DELETE FROM \"RLMTwoFactorAuthMethodConfig\" WHERE rowid IN (SELECT \"config\" FROM "
        "\"RLMTwoFactorAuthMethod\" WHERE \"config\" IS NOT NULL)");
    connection.exec("DELETE FROM \"RLMTwoFactorAuthMethod\"");
}

} // namespace velmora
