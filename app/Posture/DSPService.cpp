#include "Posture/DSPService.h"

#include "API/RequestClosures.h"
#include "Core/Logger/LogFactory.h"
#include "Core/Logger/Logger.h"
#include "Core/NotificationNames.h"
#include "Core/SystemDeviceFactsProvider.h"
#include "Models/DSPCoding.h"
#include "Posture/DSPRuleEvaluator.h"
#include "Models/OrganizationSettingLookups.h"

#include "platform/concurrency/Clock.h"
#include "platform/concurrency/DispatchQueue.h"
#include "platform/base/ErrorObject.h"

#include <chrono>
#include <sstream>

namespace velmora {

namespace {
void info(const std::string& text) { LogFactory::sharedLogger()->info(text); }

std::string decimal(double value) {
    std::ostringstream out;
    out.precision(17);
    out << value;
    return out.str();
}
} // namespace

DSPService::DSPService(Dependencies dependencies) : dependencies_(std::move(dependencies)) {
    if (!dependencies_.facts) dependencies_.facts = std::make_shared<SystemDeviceFactsProvider>();
    if (!dependencies_.defaults) dependencies_.defaults = platform::UserDefaults::standard();
}

std::shared_ptr<DSPService> DSPService::make(Dependencies dependencies) {
    std::shared_ptr<DSPService> service(new DSPService(std::move(dependencies)));
    service->validateLastEvaluationTimestamp();
    service->startObserving();
    service->startEvaluationIfNeeded();
    return service;
}

bool DSPService::containsDeviceLocationRule() const {
    const auto rules = dependencies_.rulesSetRepository->rulesSet();
    if (!rules || !rules->arrayRules) return false;
    for (const auto& rule : *rules->arrayRules) {
        if (rule.identifier == "device_location") return true;
    }
    return false;
}

std::optional<double> DSPService::lastEvaluationTimestamp() const {
    return dependencies_.defaults->doubleValue(lastEvaluationTimestampKey);
}

void DSPService::setLastEvaluationTimestamp(std::optional<double> seconds) {
    if (seconds) {
        dependencies_.defaults->set(lastEvaluationTimestampKey, *seconds);
    } else {
        dependencies_.defaults->remove(lastEvaluationTimestampKey);
    }
}

bool DSPService::isEvaluationDue() const {
    const auto last = lastEvaluationTimestamp();
    return !last || platform::Clock::shared()->secondsSince1970() - *last >= evaluationInterval;
}

void DSPService::validateLastEvaluationTimestamp() {
    info("[DSPService] Validating last evaluation timestamp");
    const auto last = lastEvaluationTimestamp();
    if (!last) {
        info("[DSPService] Last evaluation timestamp is not set. Skipping.");
        return;
    }
    if (*last > platform::Clock::shared()->secondsSince1970()) {
        info("[DSPService] Last evaluation timestamp isn't valid. Resetting.");
        setLastEvaluationTimestamp(std::nullopt);
    }
}

void DSPService::startObserving() {
    namespace N = NotificationName;
    auto& center = platform::NotificationCenter::defaultCenter();
    const auto main = platform::DispatchQueue::main();
    std::weak_ptr<DSPService> weak = weak_from_this();
    auto on = [&](const char* name, void (*handler)(DSPService&)) {
        observers_.push_back(center.addObserver(name, main, [weak, handler](const platform::Notification&) {
            if (auto self = weak.lock()) handler(*self);
        }));
    };
    on(N::didAuthenticateNotificationKey, [](DSPService& s) { s.startEvaluationIfNeeded(); });
    on(N::dspRulesSetDidChangeKey, [](DSPService& s) { s.startEvaluation(); });
    on(N::userCountryDidChangeKey, [](DSPService& s) {
        if (s.containsDeviceLocationRule()) s.startEvaluation();
    });
    on(N::organizationSettingsDidChangeNotificationKey, [](DSPService& s) { s.startEvaluationIfNeeded(); });
    on(N::didLogoutNotificationKey, [](DSPService& s) { s.onDidLogout(); });
}

void DSPService::onDidLogout() {
    ++sessionEpoch_;
    cancelScheduledEvaluation();
}

void DSPService::startEvaluationIfNeeded() {
    info("[DSPService] Will start evaluation if needed.");
    if (isEvaluationDue()) {
        if (evaluationInProgress_) return;
        info("[DSPService] Enough time has passed and evaluation is not in progress. Will start evaluation.");
        startEvaluation();
        return;
    }
    if (evaluationInProgress_ || hasScheduledEvaluation()) return;
    info("[DSPService] Required conditions for re-evaluation are not met. Will schedule evaluation in the future.");
    scheduleNextEvaluation();
}

void DSPService::scheduleNextEvaluation() {
    info("[DSPService] Will schedule next periodic DSP evaluation.");
    if (hasScheduledEvaluation()) evaluationTask_->cancel();
    const auto last = lastEvaluationTimestamp();
    if (!last) {
        info("[DSPService] Cannot schedule next evaluation because last evaluation timestamp doesn't exist.");
        return;
    }
    const double target = *last + evaluationInterval;
    info("[DSPService] Scheduling next periodic DSP evaluation at " + decimal(target) + ".");
    const double delay = std::max(0.0, target - platform::Clock::shared()->secondsSince1970());

    std::weak_ptr<DSPService> weak = weak_from_this();
    auto task = std::make_shared<std::weak_ptr<platform::DispatchWorkItem>>();
    auto item = platform::DispatchWorkItem::make([weak, task] {
        // Fired on the global queue; the evaluation state lives on the main queue.
        platform::DispatchQueue::main()->async([weak, task] {
            auto self = weak.lock();
            const auto scheduled = task->lock();
            if (!self || !scheduled || self->evaluationTask_ != scheduled || scheduled->isCancelled()) return;
            self->startEvaluation();
        });
    });
    *task = item;
    evaluationTask_ = item;
    platform::DispatchQueue::global()->asyncAfter(
        std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(delay)), item);
}

void DSPService::cancelScheduledEvaluation() {
    info("[DSPService] Canceling scheduled evaluation task (if any).");
    if (evaluationTask_) evaluationTask_->cancel();
    evaluationTask_.reset();
    setLastEvaluationTimestamp(std::nullopt);
}

void DSPService::didPerformExternalEvaluation() {
    info("[DSPService] Got informed that DSP evaluation was performed externally. Will schedule next periodic evaluation");
    setLastEvaluationTimestamp(platform::Clock::shared()->secondsSince1970());
    scheduleNextEvaluation();
}

void DSPService::startEvaluation() {
    info("[DSPService] Starting DSP evaluation.");
    const auto settings = dependencies_.organizationSettingsRepository->organizationSettings();
    const bool memberStored = dependencies_.userSessionDataProvider->hasCheckedDSPCompliance() != SessionReadiness::noUser;
    if (settings.empty() || !isDeviceSecurityPostureEnabled(settings) || !memberStored || evaluationInProgress_) {
        info("[DSPService] Can't perform evaluation at the moment. Skipping.");
        return;
    }
    const auto rulesSet = dependencies_.rulesSetRepository->rulesSet();
    if (!rulesSet) {
        info("[DSPService] The rules are not set. Skipping.");
        return;
    }
    evaluationInProgress_ = true;
    info("[DSPService] Will evaluate rules set: " + jsonText(*rulesSet));
    const auto user = dependencies_.userSessionDataProvider->sessionUsersStorage()->currentUser();
    const auto results = DSPRuleEvaluator::evaluate(rulesSet, user, *dependencies_.facts);
    info("[DSPService] Did evaluate with result: " + jsonText(results));

    std::weak_ptr<DSPService> weak = weak_from_this();
    const auto epoch = sessionEpoch_;
    postDSPEvaluationResults(dependencies_.api, results)
        .done([weak, epoch](const std::optional<clientapi::Response<DSPComplianceStatus>>& response) {
            auto self = weak.lock();
            if (!self) return;
            info("[DSPService] Successfully posted evaluation results.");
            if (epoch != self->sessionEpoch_) {
                // Signed out while posting: the verdict and the schedule belong to nobody now.
                self->evaluationInProgress_ = false;
                return;
            }
            self->handlePostSuccess(response ? response->data : std::nullopt);
        })
        .catchError([weak](std::exception_ptr error) {
            auto self = weak.lock();
            if (!self) return;
            LogFactory::sharedLogger()->error("[DSPService] Failed to post evaluation results with error: " +
                                              platform::ErrorObject::from(error).localizedDescription);
            self->evaluationInProgress_ = false;
        });
}

void DSPService::handlePostSuccess(const std::optional<DSPComplianceStatus>& status) {
    setLastEvaluationTimestamp(platform::Clock::shared()->secondsSince1970());
    evaluationInProgress_ = false;
    scheduleNextEvaluation();
    dependencies_.complianceRepository->setComplianceStatus(status);
}

} // namespace velmora
