#pragma once
// Connection parts that agree to everything and hold nothing, for tests and probes that
// run the connection road without a passcode, a set-up wizard or a threat-block setting.
#include "Auth/LocalVPNAuthenticator.h"
#include "Auth/SessionNeighbours.h"
#include "VPN/ThreatBlockConfigProvider.h"

#include <functional>
#include <string>

namespace velmora::testing {

class NoPasscode final : public PasscodeStorage {
public:
    bool hasPasscode() override { return false; }
    void removePasscode() override {}
};

// Every connection is confirmed at once.
class NoLocalAuthenticator final : public LocalAuthenticatorProtocol {
public:
    PasscodeStorage& passcodeStorage() override { return passcode; }
    void confirmConnection(const std::string&, std::function<void(bool)> completion) override { completion(true); }
    NoPasscode passcode;
};

class NoWizard final : public Wizard {
public:
    void start(std::function<void()> completion) override {
        if (completion) completion();
    }
};

class NoThreatBlock final : public ThreatBlockConfigProvider {
public:
    ThreatBlockConfig threatBlockConfig() const override { return {}; }
};

} // namespace velmora::testing
