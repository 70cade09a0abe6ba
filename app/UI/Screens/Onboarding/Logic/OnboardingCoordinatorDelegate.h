#pragma once

namespace velmora {

// The app coordinator: onboarding is over.
class OnboardingCoordinatorDelegate {
public:
    virtual ~OnboardingCoordinatorDelegate() = default;
    virtual void onboardingDidFinish() = 0;
};

} // namespace velmora
