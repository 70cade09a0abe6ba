#pragma once

// The onboarding flow the app coordinator drives, and its delegate.
#include "UI/Screens/Onboarding/Logic/OnboardingCoordinator.h"
