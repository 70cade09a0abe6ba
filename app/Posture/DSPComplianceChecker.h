#pragma once

#include "API/API.h"
#include "Auth/UserSessionDataProvider.h"
#include "Core/DeviceFactsProvider.h"
#include "LocalDatabase/Database.h"
#include "LocalDatabase/Stores/PostureStorages.h"
#include "Posture/DSPComplianceCheckerDelegate.h"
#include "Models/DSPComplianceStatus.h"

#include "platform/concurrency/Promise.h"

#include <memory>
#include <optional>

namespace velmora {

// Answers on demand whether this device is compliant. A "block" from the service starts a
// re-check: the rules are fetched and stored anew, evaluated and posted, and the post's
// verdict is the answer. That verdict is returned, never stored. Call on the main queue.
class DSPComplianceChecker : public std::enable_shared_from_this<DSPComplianceChecker> {
public:
    using StatusPromise = platform::Promise<std::optional<DSPComplianceStatus>>;

    struct Dependencies {
        std::shared_ptr<API> api;
        std::shared_ptr<DSPRulesSetStorage> rulesStorage;
        std::shared_ptr<Database> database;                      // where the rules storage writes
        std::shared_ptr<UserSessionDataProvider> userSessionDataProvider;
        std::weak_ptr<DSPComplianceCheckerDelegate> delegate;
        std::shared_ptr<const DeviceFactsProvider> facts;        // this machine's when none
    };

    static std::shared_ptr<DSPComplianceChecker> make(Dependencies dependencies);

    StatusPromise checkComplianceStatus();
    StatusPromise recheckComplianceStatus();

private:
    explicit DSPComplianceChecker(Dependencies dependencies);

    Dependencies dependencies_;
};

} // namespace velmora
