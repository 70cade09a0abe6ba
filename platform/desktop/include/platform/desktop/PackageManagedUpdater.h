#pragma once

#include "platform/storage/UserDefaults.h"
#include "platform/desktop/Updater.h"

#include <memory>

namespace platform {

// The updater of a program that the system's package manager installs and updates: it
// starts, never checks, downloads or runs anything, and keeps the two flags the
// application sets in the user defaults so that they survive restarts. PackageKitUpdater
// adds the checks through the system's package service.
class PackageManagedUpdater : public Updater {
public:
    static constexpr const char* automaticChecksKey = "updaterAutomaticChecksEnabled";
    static constexpr const char* automaticInstallKey = "updaterAutomaticInstallEnabled";

    explicit PackageManagedUpdater(std::shared_ptr<UserDefaults> defaults = UserDefaults::standard());

    bool automaticChecksEnabled() const override;
    void setAutomaticChecksEnabled(bool enabled) override;
    bool canCheckNow() const override { return false; }
    std::optional<std::string> startUpdating() override { return std::nullopt; }
    void checkInBackground() override {}
    void checkWithUserInterface() override {}
    bool automaticInstallEnabled() const override;
    void setAutomaticInstallEnabled(bool enabled) override;

protected:
    const std::shared_ptr<UserDefaults>& defaults() const { return defaults_; }

private:
    std::shared_ptr<UserDefaults> defaults_;
};

} // namespace platform
