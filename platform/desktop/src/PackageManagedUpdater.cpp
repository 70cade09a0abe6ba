/*
 * Stores the automatic-check and automatic-install settings in UserDefaults for updaters such as
 * PackageKitUpdater to build on; a setting without a stored value reads as off.
 */
#include "platform/desktop/PackageManagedUpdater.h"

namespace platform {

PackageManagedUpdater::PackageManagedUpdater(std::shared_ptr<UserDefaults> defaults) : defaults_(std::move(defaults)) {}

bool PackageManagedUpdater::automaticChecksEnabled() const {
    return defaults_->boolValue(automaticChecksKey).value_or(false);
}

void PackageManagedUpdater::setAutomaticChecksEnabled(bool enabled) { defaults_->set(automaticChecksKey, enabled); }

bool PackageManagedUpdater::automaticInstallEnabled() const {
    // With no stored value, a found update is offered and not installed unasked.
    return defaults_->boolValue(automaticInstallKey).value_or(false);
}

void PackageManagedUpdater::setAutomaticInstallEnabled(bool enabled) { defaults_->set(automaticInstallKey, enabled); }

} // namespace platform
