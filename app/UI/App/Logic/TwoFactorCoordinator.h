#pragma once

// The two-factor screens' coordinator (the presenter of both the sign-in and the set-up
// flows) and its delegate live with the two-factor screens.
#include "UI/Screens/2FA/Logic/TwoFactorCoordinator.h"
