#include "LocalDatabase/Stores/UserSettingsRepository.h"

#include "LocalDatabase/DatabaseLog.h"
#include "Core/NotificationNames.h"
#include "platform/concurrency/NotificationCenter.h"

#include <algorithm>
#include <numeric>

namespace velmora {

namespace {

template <typename T>
bool assignIfChanged(T& field, const T& value) {
    if (field == value) return false;
    field = value;
    return true;
}

// Gives each pin its rank by order (stable for equal orders); the list keeps its sequence.
void renumberByOrder(std::vector<PinnedServerBundle>& pins) {
    std::vector<size_t> ranked(pins.size());
    std::iota(ranked.begin(), ranked.end(), 0);
    std::stable_sort(ranked.begin(), ranked.end(), [&](size_t a, size_t b) { return pins[a].order < pins[b].order; });
    for (size_t rank = 0; rank < ranked.size(); ++rank) pins[ranked[rank]].order = static_cast<int64_t>(rank);
}

} // namespace

void UserSettingsRepository::update(const std::function<bool(UserSettings&)>& change, const char* notification) {
    bool changed = false;
    bool committed = storage->database()->write([&](DatabaseConnection* connection) {
        if (!connection) return;
        UserSettings settings = storage->currentSettings(*connection);
        if (!change(settings)) return;
        changed = true;
        if (auto user = storage->usersStorage()->currentUser(*connection)) {
            storage->saveSettings(connection, user->identifier, settings);
        }
    });
    if (committed && changed && notification) platform::NotificationCenter::defaultCenter().post(notification);
}

void UserSettingsRepository::setEnableThreatBlock(bool value) {
    update([&](UserSettings& s) { return assignIfChanged(s.enableThreatBlock, value); },
           NotificationName::threatBlockDidChangeKey);
}

void UserSettingsRepository::setPreferredProtocol(std::optional<clientapi::ServerProtocol> value) {
    update([&](UserSettings& s) { return assignIfChanged(s.preferredProtocol, value); },
           NotificationName::vpnProtocolDidChangeKey);
}

void UserSettingsRepository::setAutoConnectOnUntrustedWifiEnabled(bool value) {
    update([&](UserSettings& s) { return assignIfChanged(s.autoConnectOnUntrustedWifiEnabled, value); },
           NotificationName::autoConnectOnUntrustedWiFiDidChangeKey);
}

void UserSettingsRepository::setAutoConnectTrustedSSIDs(const std::vector<std::string>& value) {
    update([&](UserSettings& s) { return assignIfChanged(s.autoConnectTrustedSSIDs, value); }, nullptr);
}

void UserSettingsRepository::setAutoConnectOnAppLaunchEnabled(bool value) {
    update([&](UserSettings& s) { return assignIfChanged(s.autoConnectOnAppLaunchEnabled, value); },
           NotificationName::autoConnectOnAppLaunchDidChangeKey);
}

void UserSettingsRepository::setAutoConnectOnAppLaunchBundleId(std::optional<int64_t> value) {
    update([&](UserSettings& s) { return assignIfChanged(s.autoConnectOnAppLaunchBundleId, value); },
           NotificationName::autoConnectToBundleDidChangeKey);
}

void UserSettingsRepository::setRecentGatewayIdentifiers(const std::vector<std::string>& value) {
    update([&](UserSettings& s) { return assignIfChanged(s.recentGatewayIdentifiers, value); }, nullptr);
}

void UserSettingsRepository::setSmartAccessDeviceName(const std::optional<SmartAccessDeviceName>& value) {
    update([&](UserSettings& s) { return assignIfChanged(s.smartAccessDeviceName, value); },
           NotificationName::smartAccessDeviceNameDidChange);
}

void UserSettingsRepository::setTermsOfServiceAccepted(bool value) {
    update([&](UserSettings& s) { return assignIfChanged(s.termsOfServiceAccepted, value); }, nullptr);
}

void UserSettingsRepository::setTunnelMostNetworkTraffic(bool value) {
    update([&](UserSettings& s) { return assignIfChanged(s.tunnelMostNetworkTraffic, value); }, nullptr);
}

void UserSettingsRepository::setTunnelLocalNetworkTraffic(bool value) {
    update([&](UserSettings& s) { return assignIfChanged(s.tunnelLocalNetworkTraffic, value); }, nullptr);
}

void UserSettingsRepository::togglePinnedServerBundle(const clientapi::ServerBundle& bundle) {
    if (!bundle.identifier) return;
    const std::string& identifier = *bundle.identifier;
    update(
        [&](UserSettings& s) {
            auto& pins = s.pinnedServerBundles;
            bool pinned = std::any_of(pins.begin(), pins.end(), [&](const auto& pin) { return pin.identifier == identifier; });
            if (pinned) {
                std::erase_if(pins, [&](const auto& pin) { return pin.identifier == identifier; });
            } else {
                pins.emplace_back(identifier, 9999);
            }
            renumberByOrder(pins);
            return true;
        },
        NotificationName::pinnedServerBundlesDidChangeKey);
}

void UserSettingsRepository::movePinnedServerBundle(size_t from, size_t to) {
    bool outOfRange = false;
    size_t count = 0;
    update(
        [&](UserSettings& s) {
            auto& pins = s.pinnedServerBundles;
            count = pins.size();
            if (from >= pins.size() || to >= pins.size()) {
                outOfRange = true;
                return false;
            }
            PinnedServerBundle moved = pins[from];
            pins.erase(pins.begin() + static_cast<std::ptrdiff_t>(from));
            pins.insert(pins.begin() + static_cast<std::ptrdiff_t>(to), moved);
            for (size_t i = 0; i < pins.size(); ++i) pins[i].order = static_cast<int64_t>(i);
            return true;
        },
        NotificationName::pinnedServerBundlesDidChangeKey);
    if (outOfRange) {
        DatabaseLog::error("[UserSettingsRepository] Can't move pinned gateway from position " + std::to_string(from) +
                           " to " + std::to_string(to) + " in a list of " + std::to_string(count));
    }
}

} // namespace velmora
