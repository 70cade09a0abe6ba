#pragma once

#include "Posture/DSPComplianceChecker.h"
#include "UI/Screens/Main/Logic/PostureBannerModel.h"

#include <memory>

namespace velmora {

// The posture banner's check over the application's compliance checker.
class DSPComplianceCheckerAdapter final : public ComplianceChecking {
public:
    explicit DSPComplianceCheckerAdapter(std::shared_ptr<DSPComplianceChecker> checker) : checker_(std::move(checker)) {}
    StatusPromise checkComplianceStatus() override { return checker_->checkComplianceStatus(); }
    StatusPromise recheckComplianceStatus() override { return checker_->recheckComplianceStatus(); }

private:
    std::shared_ptr<DSPComplianceChecker> checker_;
};

} // namespace velmora
