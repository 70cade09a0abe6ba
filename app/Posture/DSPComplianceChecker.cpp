#include "Posture/DSPComplianceChecker.h"

#include "API/B2BException.h"
#include "API/RequestClosures.h"
#include "Core/Logger/LogFactory.h"
#include "Core/Logger/Logger.h"
#include "Core/SystemDeviceFactsProvider.h"
#include "Posture/DSPRuleEvaluator.h"

#include "platform/base/ErrorObject.h"

#include <stdexcept>

namespace velmora {

namespace {
constexpr const char* tag = "[DSPComplianceChecker][DSPCompliance] ";

void info(const std::string& text) { LogFactory::sharedLogger()->info(tag + text); }

// The status as its optional's debug form: Optional("block") or nil.
std::string debugText(const std::optional<DSPComplianceStatus>& status) {
    if (!status || !status->status) return "nil";
    return "Optional(\"" + *status->status + "\")";
}

bool isBlock(const std::optional<DSPComplianceStatus>& status) { return status && status->status == "block"; }

// Logs the failure; a missing or disabled posture setting counts as compliant.
std::optional<DSPComplianceStatus> recoverOrRethrow(const std::exception_ptr& error, const char* text) {
    LogFactory::sharedLogger()->error(std::string(tag) + text + platform::ErrorObject::from(error).localizedDescription);
    try {
        std::rethrow_exception(error);
    } catch (const B2BException& exception) {
        if (exception.kind() == B2BException::Case::organizationSettingNotFoundOrDisabled) {
            return DSPComplianceStatus(std::string("allow"));
        }
        throw;
    }
}

// A rules response that carried no rules: the stored ones are kept.
class MissingRulesError : public std::runtime_error {
public:
    MissingRulesError() : std::runtime_error("The service sent no device posture rules.") {}
};
} // namespace

DSPComplianceChecker::DSPComplianceChecker(Dependencies dependencies) : dependencies_(std::move(dependencies)) {
    if (!dependencies_.facts) dependencies_.facts = std::make_shared<SystemDeviceFactsProvider>();
}

std::shared_ptr<DSPComplianceChecker> DSPComplianceChecker::make(Dependencies dependencies) {
    return std::shared_ptr<DSPComplianceChecker>(new DSPComplianceChecker(std::move(dependencies)));
}

DSPComplianceChecker::StatusPromise DSPComplianceChecker::checkComplianceStatus() {
    info("Checking compliance status.");
    std::weak_ptr<DSPComplianceChecker> weak = weak_from_this();
    return fetchDSPComplianceStatus(dependencies_.api)
        .then([weak](const std::optional<clientapi::Response<DSPComplianceStatus>>& response) -> StatusPromise {
            info("Compliance status check finished.");
            auto status = response ? response->data : std::nullopt;
            info("Status: " + debugText(status));
            auto self = weak.lock();
            if (isBlock(status) && self) {
                info("Initiating the re-check flow as the device is not compliant.");
                return self->recheckComplianceStatus();
            }
            if (!self) return StatusPromise::pending().first;
            info("Skipping the re-check flow as the device is compliant.");
            return StatusPromise::resolved(status);
        })
        .recover([](std::exception_ptr error) {
            return recoverOrRethrow(error, "Compliance status check failed with error: ");
        });
}

DSPComplianceChecker::StatusPromise DSPComplianceChecker::recheckComplianceStatus() {
    info("Re-checking compliance status.");
    info("Will fetch new rules.");
    std::weak_ptr<DSPComplianceChecker> weak = weak_from_this();
    return fetchDSPRulesSet(dependencies_.api)
        .then([weak](const std::optional<clientapi::Response<DSPRulesSet>>& response) -> StatusPromise {
            auto self = weak.lock();
            if (!self) return StatusPromise::pending().first;
            info("Did fetch new rules.");
            auto rulesSet = response ? response->data : std::nullopt;
            if (!rulesSet) throw MissingRulesError();
            info("Will evaluate new rules.");
            const auto& d = self->dependencies_;
            d.database->write([&](DatabaseConnection* connection) { d.rulesStorage->replaceRulesSet(connection, rulesSet); });
            const auto user = d.userSessionDataProvider->sessionUsersStorage()->currentUser();
            const auto results = DSPRuleEvaluator::evaluate(rulesSet, user, *d.facts);
            info("Will post new rules evaluation result.");
            return postDSPEvaluationResults(d.api, results)
                .map([weak](const std::optional<clientapi::Response<DSPComplianceStatus>>& posted) {
                    info("Did post new rules evaluation result.");
                    if (auto owner = weak.lock()) {
                        if (auto delegate = owner->dependencies_.delegate.lock()) delegate->didPerformExternalEvaluation();
                    }
                    auto status = posted ? posted->data : std::nullopt;
                    info("Compliance status re-check finished.");
                    info("compliant: " + debugText(status));
                    return status;
                });
        })
        .recover([](std::exception_ptr error) {
            return recoverOrRethrow(error, "Compliance status re-check failed with error: ");
        });
}

} // namespace velmora
