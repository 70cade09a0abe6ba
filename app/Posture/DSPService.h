#pragma once

#include "API/API.h"
#include "Auth/UserSessionDataProvider.h"
#include "Core/DeviceFactsProvider.h"
#include "LocalDatabase/Stores/DSPComplianceRepository.h"
#include "LocalDatabase/Stores/DSPRulesSetRepository.h"
#include "Posture/DSPComplianceCheckerDelegate.h"
#include "LocalDatabase/Stores/OrganizationSettingsRepository.h"

#include "platform/concurrency/DispatchWorkItem.h"
#include "platform/concurrency/NotificationCenter.h"
#include "platform/storage/UserDefaults.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

// Keeps the service told of this device's posture: evaluates the stored rules and posts the
// results at launch, at sign-in and on organization-settings changes when the last post is
// three hours old, at once when the rules (or, for a location rule, the member's country)
// change, and three hours after each successful post. The verdict of each post is stored.
//
// Threads: the evaluation state (the scheduled task, the in-progress flag) belongs to the main
// queue. Create the service and call its operations there; notifications posted on other
// threads and the timer (which fires on the global queue) hop there first.
class DSPService : public DSPComplianceCheckerDelegate, public std::enable_shared_from_this<DSPService> {
public:
    static constexpr const char* lastEvaluationTimestampKey = "dspservice-last-evaluation-timestamp";
    static constexpr double evaluationInterval = 10800.0;

    struct Dependencies {
        std::shared_ptr<API> api;
        std::shared_ptr<DSPRulesSetRepository> rulesSetRepository;
        std::shared_ptr<OrganizationSettingsRepository> organizationSettingsRepository;
        std::shared_ptr<UserSessionDataProvider> userSessionDataProvider;
        std::shared_ptr<DSPComplianceRepository> complianceRepository;
        std::shared_ptr<const DeviceFactsProvider> facts;       // this machine's when none
        std::shared_ptr<platform::UserDefaults> defaults;        // the standard ones when none
    };

    // Validates the stored timestamp, starts observing and starts an evaluation if one is due.
    static std::shared_ptr<DSPService> make(Dependencies dependencies);

    bool containsDeviceLocationRule() const;

    void startObserving();
    void cancelScheduledEvaluation();
    void scheduleNextEvaluation();
    void startEvaluationIfNeeded();
    void startEvaluation();
    void didPerformExternalEvaluation() override;

    bool isEvaluationInProgress() const { return evaluationInProgress_; }
    bool hasScheduledEvaluation() const { return evaluationTask_ && !evaluationTask_->isCancelled(); }
    std::optional<double> lastEvaluationTimestamp() const;

private:
    explicit DSPService(Dependencies dependencies);

    void setLastEvaluationTimestamp(std::optional<double> seconds);
    bool isEvaluationDue() const;
    void validateLastEvaluationTimestamp();
    void onDidLogout();
    void handlePostSuccess(const std::optional<DSPComplianceStatus>& status);

    Dependencies dependencies_;
    platform::WorkItemPtr evaluationTask_;
    bool evaluationInProgress_ = false;
    // Moves on at every sign-out, so a post that started before it changes nothing after it.
    std::uint64_t sessionEpoch_ = 0;
    std::vector<platform::ObserverToken> observers_;
};

} // namespace velmora
