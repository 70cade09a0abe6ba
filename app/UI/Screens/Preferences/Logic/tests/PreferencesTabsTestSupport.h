/*
 * Supplies doubles for the analytics, VPN connection, Wi-Fi and kill switch interfaces, plus two
 * ready-made VPN statuses. A test sets a double's public field, hands the double over through its
 * interface and afterwards reads what was recorded. The doubles use no locking, so calls and
 * checks have to be kept from overlapping.
 */
#pragma once

#include "API/tests/APITestSupport.h"
#include "Core/AnalyticsTracker.h"
#include "UI/Screens/Main/Logic/tests/MainScreenTestSupport.h"
#include "VPN/AlwaysOnVPNConfiguration.h"
#include "VPN/ConnectionHelperProtocol.h"
#include "VPN/SSIDProviderProtocol.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

// Analytics events as "category|action|label".
class RecordingAnalytics : public AnalyticsTracker {
public:
    void track(const std::string& category, const std::string& action, const std::string& label) override {
        events.push_back(category + "|" + action + "|" + label);
    }
    std::vector<std::string> events;
};

// Connection control with a settable status; connects are recorded.
class FakeConnectionHelper : public ConnectionHelperProtocol {
public:
    VPNStatus connectionStatus() const override { return status; }
    // A bundle without a name is recorded as "?", so the number of entries still equals the number
    // of connects. The flag is not recorded.
    void connect(const clientapi::ServerBundle& bundle, bool) override { connects.push_back(bundle.name.value_or("?")); }
    VPNStatus status = VPNStatus::disconnected();
    std::vector<std::string> connects;
};

// The Wi-Fi network the machine is on.
class FakeSSIDProvider : public SSIDProviderProtocol {
public:
    std::optional<std::string> currentSSID() const override { return ssid; }
    std::optional<std::string> ssid;
};

// Whether the kill switch is on now.
class FakeAlwaysOnCondition : public AlwaysOnVPNConditionProvider {
public:
    bool isKillSwitchEnabled() const override { return on; }
    bool on = false;
};

inline VPNStatus connectedStatus() {
    return VPNStatus::connected(20, "10.0.0.1", "gw.example", clientapi::ServerProtocol::udp, "1.1.1.1", "100.64.0.2");
}
// Takes the same first four arguments as connectedStatus(), so switching between the two changes
// the state but not the server.
inline VPNStatus connectingStatus() {
    return VPNStatus::connecting(20, "10.0.0.1", "gw.example", clientapi::ServerProtocol::udp);
}

} // namespace velmora::testing
