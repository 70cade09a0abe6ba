#include "LocalDatabase/Models/RLMUserSettings.h"

#include <nlohmann/json.hpp>

namespace velmora {

namespace {

std::string toJSON(const std::vector<std::string>& texts) { return nlohmann::json(texts).dump(); }

std::vector<std::string> fromJSON(const std::string& text) {
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    std::vector<std::string> texts;
    if (!parsed.is_array()) return texts;
    for (const auto& element : parsed) {
        if (element.is_string()) texts.push_back(element.get<std::string>());
    }
    return texts;
}

} // namespace

RLMUserSettings::RLMUserSettings(const UserSettings& settings, const std::string& id)
    : id(id),
      enableThreatBlock(settings.enableThreatBlock),
      preferredProtocol(settings.preferredProtocol ? clientapi::rawValue(*settings.preferredProtocol) : ""),
      autoConnectOnUntrustedWifiEnabled(settings.autoConnectOnUntrustedWifiEnabled),
      autoConnectOnAppLaunchEnabled(settings.autoConnectOnAppLaunchEnabled),
      termsOfServiceAccepted(settings.termsOfServiceAccepted),
      autoConnectTrustedSSIDs(settings.autoConnectTrustedSSIDs),
      autoConnectOnAppLaunchBundleId(settings.autoConnectOnAppLaunchBundleId),
      recentGatewayIdentifiers(settings.recentGatewayIdentifiers),
      tunnelMostNetworkTraffic(settings.tunnelMostNetworkTraffic),
      tunnelLocalNetworkTraffic(settings.tunnelLocalNetworkTraffic) {
    if (settings.smartAccessDeviceName) smartAccessDeviceName.emplace(*settings.smartAccessDeviceName);
    for (const auto& pin : settings.pinnedServerBundles) pinnedServerBundles.emplace_back(pin);
}

UserSettings RLMUserSettings::toModel() const {
    UserSettings settings;
    settings.enableThreatBlock = enableThreatBlock;
    settings.preferredProtocol = clientapi::serverProtocolFromRawValue(preferredProtocol);
    settings.autoConnectOnUntrustedWifiEnabled = autoConnectOnUntrustedWifiEnabled;
    settings.autoConnectTrustedSSIDs = autoConnectTrustedSSIDs;
    settings.autoConnectOnAppLaunchEnabled = autoConnectOnAppLaunchEnabled;
    settings.autoConnectOnAppLaunchBundleId = autoConnectOnAppLaunchBundleId;
    settings.recentGatewayIdentifiers = recentGatewayIdentifiers;
    if (smartAccessDeviceName) settings.smartAccessDeviceName = smartAccessDeviceName->toModel();
    settings.termsOfServiceAccepted = termsOfServiceAccepted;
    for (const auto& pin : pinnedServerBundles) settings.pinnedServerBundles.push_back(pin.toModel());
    settings.tunnelMostNetworkTraffic = tunnelMostNetworkTraffic;
    settings.tunnelLocalNetworkTraffic = tunnelLocalNetworkTraffic;
    return settings;
}

std::optional<RLMUserSettings> RLMUserSettings::forPrimaryKey(DatabaseConnection& connection, const std::string& id) {
    auto& select = connection.prepare(
        "SELECT \"id\", \"enableThreatBlock\", \"preferredProtocol\", \"autoConnectOnUntrustedWifiEnabled\", "
        "\"autoConnectOnAppLaunchEnabled\", \"termsOfServiceAccepted\", \"smartAccessDeviceName\", "
        "\"autoConnectTrustedSSIDs\", \"autoConnectOnAppLaunchBundleId\", \"recentGatewayIdentifiers\", "
        "\"pinnedServerBundles\", \"tunnelMostNetworkTraffic\", \"tunnelLocalNetworkTraffic\" "
        "FROM \"RLMUserSettings\" WHERE \"id\" = ?");
    select.bind(1, id);
    if (!select.step()) {
        select.reset();
        return std::nullopt;
    }
    RLMUserSettings settings;
    settings.id = select.text(0);
    settings.enableThreatBlock = select.boolean(1);
    settings.preferredProtocol = select.text(2);
    settings.autoConnectOnUntrustedWifiEnabled = select.boolean(3);
    settings.autoConnectOnAppLaunchEnabled = select.boolean(4);
    settings.termsOfServiceAccepted = select.boolean(5);
    auto nameRow = select.optionalInt64(6);
    settings.autoConnectTrustedSSIDs = fromJSON(select.text(7));
    settings.autoConnectOnAppLaunchBundleId = select.optionalInt64(8);
    settings.recentGatewayIdentifiers = fromJSON(select.text(9));
    auto pins = fromJSON(select.text(10));
    settings.tunnelMostNetworkTraffic = select.boolean(11);
    settings.tunnelLocalNetworkTraffic = select.boolean(12);
    select.reset();

    if (nameRow) settings.smartAccessDeviceName = RLMSmartAccessDeviceName::find(connection, *nameRow);
    for (const auto& identifier : pins) {
        if (auto pin = RLMPinnedServerBundle::forPrimaryKey(connection, identifier)) {
            settings.pinnedServerBundles.push_back(std::move(*pin));
        }
    }
    return settings;
}

void RLMUserSettings::add(DatabaseConnection& connection, UpdatePolicy policy) const {
    if (policy == UpdatePolicy::all) {
        auto& previous = connection.prepare("SELECT \"smartAccessDeviceName\" FROM \"RLMUserSettings\" WHERE \"id\" = ?");
        previous.bind(1, id);
        std::optional<int64_t> previousName;
        if (previous.step()) previousName = previous.optionalInt64(0);
        previous.reset();
        if (previousName) RLMSmartAccessDeviceName::remove(connection, *previousName);
    }
    std::optional<int64_t> nameRow;
    if (smartAccessDeviceName) nameRow = smartAccessDeviceName->add(connection);
    std::vector<std::string> pinIdentifiers;
    for (const auto& pin : pinnedServerBundles) {
        pin.addOrUpdate(connection);
        pinIdentifiers.push_back(pin.identifier);
    }
    std::string sql =
        "INSERT INTO \"RLMUserSettings\" (\"id\", \"enableThreatBlock\", \"preferredProtocol\", "
        "\"autoConnectOnUntrustedWifiEnabled\", \"autoConnectOnAppLaunchEnabled\", \"termsOfServiceAccepted\", "
        "\"smartAccessDeviceName\", \"autoConnectTrustedSSIDs\", \"autoConnectOnAppLaunchBundleId\", "
        "\"recentGatewayIdentifiers\", \"pinnedServerBundles\", \"tunnelMostNetworkTraffic\", "
        "\"tunnelLocalNetworkTraffic\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    if (policy == UpdatePolicy::all) {
        sql += " ON CONFLICT (\"id\") DO UPDATE SET \"enableThreatBlock\" = excluded.\"enableThreatBlock\", "
               "\"preferredProtocol\" = excluded.\"preferredProtocol\", \"autoConnectOnUntrustedWifiEnabled\" = "
               "excluded.\"autoConnectOnUntrustedWifiEnabled\", \"autoConnectOnAppLaunchEnabled\" = "
               "excluded.\"autoConnectOnAppLaunchEnabled\", \"termsOfServiceAccepted\" = "
               "excluded.\"termsOfServiceAccepted\", \"smartAccessDeviceName\" = excluded.\"smartAccessDeviceName\", "
               "\"autoConnectTrustedSSIDs\" = excluded.\"autoConnectTrustedSSIDs\", "
               "\"autoConnectOnAppLaunchBundleId\" = excluded.\"autoConnectOnAppLaunchBundleId\", "
               "\"recentGatewayIdentifiers\" = excluded.\"recentGatewayIdentifiers\", \"pinnedServerBundles\" = "
               "excluded.\"pinnedServerBundles\", \"tunnelMostNetworkTraffic\" = excluded.\"tunnelMostNetworkTraffic\", "
               "\"tunnelLocalNetworkTraffic\" = excluded.\"tunnelLocalNetworkTraffic\"";
    }
    auto& insert = connection.prepare(sql);
    insert.bind(1, id).bind(2, enableThreatBlock).bind(3, preferredProtocol).bind(4, autoConnectOnUntrustedWifiEnabled);
    insert.bind(5, autoConnectOnAppLaunchEnabled).bind(6, termsOfServiceAccepted).bind(7, nameRow);
    insert.bind(8, toJSON(autoConnectTrustedSSIDs)).bind(9, autoConnectOnAppLaunchBundleId);
    insert.bind(10, toJSON(recentGatewayIdentifiers)).bind(11, toJSON(pinIdentifiers));
    insert.bind(12, tunnelMostNetworkTraffic).bind(13, tunnelLocalNetworkTraffic);
    insert.run();
}

} // namespace velmora
