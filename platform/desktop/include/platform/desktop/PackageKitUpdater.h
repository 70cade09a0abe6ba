#pragma once

#include "platform/concurrency/DispatchQueue.h"
#include "platform/concurrency/DispatchWorkItem.h"
#include "platform/desktop/PackageKitClient.h"
#include "platform/desktop/PackageManagedUpdater.h"
#include "platform/desktop/UpdateUserDriver.h"
#include "platform/desktop/UpdaterEvents.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

// Updates through the system's package service, PackageKit: a check refreshes the package
// cache and looks for an update of the package that installed this program; an update is
// installed by PackageKit, under its own authorization (polkit), never by downloading and
// running anything ourselves. The package is the one that owns the running program's file;
// a program run from a build tree belongs to no package, and then nothing can be checked.
//
// Checks run one at a time on a serial queue of their own; every step is reported to the
// events object; a user-initiated check shows its outcome through the user driver, on the
// main queue. While automatic checks are on, a background check is scheduled a day after
// the last one. The flags are kept in the user defaults (PackageManagedUpdater).
// Make it with std::make_shared: queued work holds it weakly.
class PackageKitUpdater final : public PackageManagedUpdater, public std::enable_shared_from_this<PackageKitUpdater> {
public:
    static constexpr const char* skippedVersionKey = "updaterSkippedVersion";

    struct Options {
        std::shared_ptr<UserDefaults> defaults = UserDefaults::standard();
        // The bus PackageKit is on: the system bus when none (tests run a private one).
        std::optional<std::string> busAddress;
        // The file whose package is ours: the running program when none.
        std::optional<std::string> executable;
        double checkIntervalSeconds = 86400;
    };

    PackageKitUpdater(Options options, std::shared_ptr<UpdaterEvents> events, std::shared_ptr<UpdateUserDriver> userDriver);
    ~PackageKitUpdater() override;

    void setAutomaticChecksEnabled(bool enabled) override;
    // True until the package is found missing (or PackageKit unreachable), and while no
    // check runs: a check asked for before the package is known waits for it.
    bool canCheckNow() const override;
    // Finds the package in the background; never fails here.
    std::optional<std::string> startUpdating() override;
    void checkInBackground() override;
    void checkWithUserInterface() override;

    // Why nothing can be checked, once that is known: "Not installed from a package" or
    // PackageKit's own answer.
    std::optional<std::string> unavailableReason() const;
    // The same, short enough to stand beside a menu item's title (PackageKit's answers are
    // whole D-Bus error messages): notPackagedReason or packageKitUnavailableSummary.
    std::optional<std::string> unavailableSummary() const;
    // Called on the main queue once the package's search has settled whether anything can
    // be checked (and so whether unavailableSummary has something to say): a status menu
    // made again only as it opens would change under the tray host's eyes.
    void setAvailabilityObserver(std::function<void()> observer);
    // The installed package's id once found.
    std::optional<std::string> installedPackageId() const;
    // Waits until the queued work is done (tests, shutdown).
    void waitUntilIdle();

    static constexpr const char* notPackagedReason = "Not installed from a package";
    static constexpr const char* packageKitUnavailableSummary = "PackageKit unavailable";

private:
    enum class Trigger { user, background };
    void locate();
    void check(Trigger trigger);
    void install(const PackageKitClient::Package& update, Trigger trigger);
    void finishCycle(const std::optional<std::string>& error);
    void schedule();
    void onMain(std::function<void(UpdateUserDriver&)> show);

    Options options_;
    std::shared_ptr<UpdaterEvents> events_;
    std::shared_ptr<UpdateUserDriver> userDriver_;
    PackageKitClient client_;
    QueuePtr queue_;
    mutable std::mutex mutex_;
    bool started_ = false;
    bool busy_ = false;
    std::optional<PackageKitClient::Package> installed_;
    std::optional<std::string> unavailable_;
    std::function<void()> availabilityObserver_;
    WorkItemPtr scheduled_;
};

} // namespace platform
