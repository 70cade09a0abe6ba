#pragma once

namespace velmora {

// Told after the compliance checker has posted an evaluation of its own.
class DSPComplianceCheckerDelegate {
public:
    virtual ~DSPComplianceCheckerDelegate() = default;
    virtual void didPerformExternalEvaluation() = 0;
};

} // namespace velmora
