#pragma once

#include "../../Sync/tests/SyncTestSupport.h"

#include "LocalDatabase/Stores/DSPComplianceRepository.h"
#include "LocalDatabase/Stores/DSPRulesSetRepository.h"
#include "LocalDatabase/Stores/LocalDSPComplianceStorage.h"
#include "LocalDatabase/Stores/LocalDSPRulesSetStorage.h"
#include "Models/DSPCoding.h"
#include "Posture/tests/FakeDeviceFactsProvider.h"

#include "testsupport/LoopbackHttpService.h"

namespace velmora::posturetest {

using namespace synctest;
using testsupport::ScriptedResponse;

constexpr char kRulesPath[] = "/v1/device-security-posture/platforms/macos/rules";
constexpr char kPostPath[] = "/v2/device-security-posture/device/evaluate";

// A real database and the loopback service with the posture stores over them.
struct PostureWorld {
    Stores stores;
    apitest::LoopbackAPI service;
    std::shared_ptr<LocalDSPRulesSetStorage> rules = std::make_shared<LocalDSPRulesSetStorage>(stores.database);
    std::shared_ptr<LocalDSPComplianceStorage> compliance = std::make_shared<LocalDSPComplianceStorage>(stores.database);
    std::shared_ptr<testing::FakeDeviceFactsProvider> facts = std::make_shared<testing::FakeDeviceFactsProvider>();

    void storeRules(const std::optional<DSPRulesSet>& set) {
        stores.database->write([&](DatabaseConnection* c) { rules->replaceRulesSet(c, set); });
    }
    void enablePosture(bool on = true) {
        stores.storeSettings({setting("device_security_posture", std::string(on ? "true" : "false"))});
    }
    std::vector<testsupport::RecordedRequest> posts() const { return service.service.requests(kPostPath); }
    nlohmann::json lastPostedBody() const {
        auto all = posts();
        return all.empty() ? nlohmann::json() : nlohmann::json::parse(all.back().body);
    }
};

inline DSPRulesSet rulesWith(std::vector<DSPRule> arrayRules = {}) {
    return DSPRulesSet(std::vector<DSPRule>{DSPRule("os_version", std::string(">=12"))}, std::vector<DSPRule>{},
                       std::vector<DSPRule>{}, std::move(arrayRules));
}

} // namespace velmora::posturetest
