#pragma once

#include <QDir>

namespace velmora {

// Renders the onboarding, sign-in, permission, passcode and wizard screens in their
// states to PNG files in the folder; false when one could not be written.
bool onboardingScenes(const QDir& out);

} // namespace velmora
