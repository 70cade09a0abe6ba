/*
 * Finds the system package that owns the running program, asks PackageKit whether a newer one is
 * offered, and installs it or puts the choice to the user. The work runs on a serial queue:
 * startUpdating queues locate and then schedule, check refreshes the cache and lists updates, and
 * install applies one. mutex_ guards the state that other threads read, such as unavailable_,
 * installed_ and busy_. busy_ spans a cycle from check to finishCycle, which clears it and
 * schedules the next check. Queued blocks hold weak pointers, so the object must be owned by a
 * shared_ptr.
 */
#include "platform/desktop/PackageKitUpdater.h"

#include <chrono>
#include <filesystem>

namespace platform {

namespace {
// The title keeps its default when the package has no summary. The version is what check later
// compares with the skipped version.
UpdateItem itemOf(const PackageKitClient::Package& package) {
    UpdateItem item;
    if (!package.summary.empty()) item.title = package.summary;
    item.version = package.version();
    return item;
}

// Resolves the kernel's link to the running executable. A failed read gives an empty string, not
// an exception, because the error_code overload is used.
std::string runningProgram() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}
} // namespace

// The base gets its copy of options.defaults before options is moved into options_. client_ reads
// the address from options_, since the parameter has been moved from by then.
PackageKitUpdater::PackageKitUpdater(Options options, std::shared_ptr<UpdaterEvents> events,
                                     std::shared_ptr<UpdateUserDriver> userDriver)
    : PackageManagedUpdater(options.defaults),
      options_(std::move(options)),
      events_(std::move(events)),
      userDriver_(std::move(userDriver)),
      client_(options_.busAddress),
      queue_(DispatchQueue::makeSerial("com.quillon.macos.crewvane.updates")) {}

PackageKitUpdater::~PackageKitUpdater() {
    std::lock_guard lock(mutex_);
    if (scheduled_) scheduled_->cancel();
}

void PackageKitUpdater::setAutomaticChecksEnabled(bool enabled) {
    // Compared before the base stores the new value; afterwards no change could be seen.
    const bool changed = enabled != automaticChecksEnabled();
    PackageManagedUpdater::setAutomaticChecksEnabled(enabled);
    if (!changed) return;
    // Before startUpdating the flag is just stored, and the first schedule reads it.
    bool started = false;
    {
        std::lock_guard lock(mutex_);
        started = started_;
    }
    // A change of the flag moves the next automatic check at once.
    if (started) {
        std::weak_ptr<PackageKitUpdater> weak = weak_from_this();
        queue_->async([weak] {
            if (auto self = weak.lock()) self->schedule();
        });
    }
}

// Also false while a found update waits for the user's choice, since busy_ stays set until
// finishCycle.
bool PackageKitUpdater::canCheckNow() const {
    std::lock_guard lock(mutex_);
    return !unavailable_ && !busy_;
}

std::optional<std::string> PackageKitUpdater::startUpdating() {
    {
        std::lock_guard lock(mutex_);
        // A second call queues nothing, so the search for the package runs once.
        if (started_) return std::nullopt;
        started_ = true;
    }
    std::weak_ptr<PackageKitUpdater> weak = weak_from_this();
    queue_->async([weak] {
        if (auto self = weak.lock()) {
            // locate goes first because schedule reads unavailable_, which locate sets.
            self->locate();
            self->schedule();
        }
    });
    return std::nullopt;
}

std::optional<std::string> PackageKitUpdater::unavailableReason() const {
    std::lock_guard lock(mutex_);
    return unavailable_;
}

std::optional<std::string> PackageKitUpdater::unavailableSummary() const {
    std::lock_guard lock(mutex_);
    if (!unavailable_) return std::nullopt;
    // The not-packaged reason is passed on as it is; another reason, such as an error text from
    // PackageKit, is replaced by the general summary.
    return std::string(*unavailable_ == notPackagedReason ? notPackagedReason : packageKitUnavailableSummary);
}

std::optional<std::string> PackageKitUpdater::installedPackageId() const {
    std::lock_guard lock(mutex_);
    return installed_ ? std::optional(installed_->id) : std::nullopt;
}

// The queue is serial, so the empty block runs after the work queued before it. An open dialog is
// not waited for: its answer is queued later.
void PackageKitUpdater::waitUntilIdle() { queue_->sync([] {}); }

void PackageKitUpdater::checkInBackground() {
    std::weak_ptr<PackageKitUpdater> weak = weak_from_this();
    queue_->async([weak] {
        if (auto self = weak.lock()) self->check(Trigger::background);
    });
}

void PackageKitUpdater::checkWithUserInterface() {
    {
        std::lock_guard lock(mutex_);
        // An early refusal; check tests busy_ again on the queue, because another check may have
        // begun in between.
        if (unavailable_ || busy_) return;
    }
    std::weak_ptr<PackageKitUpdater> weak = weak_from_this();
    queue_->async([weak] {
        if (auto self = weak.lock()) self->check(Trigger::user);
    });
}

// Ends with installed_ or unavailable_ set, which check and schedule rely on. A named package
// counts even when the search reported an error; a search that succeeds without one means that no
// package owns the program.
void PackageKitUpdater::locate() {
    const std::string program = options_.executable.value_or(runningProgram());
    auto result = client_.searchFiles(program);
    std::optional<PackageKitClient::Package> owner;
    for (const auto& package : result.packages) {
        // An entry without a name is passed over, since check matches updates by name.
        if (!package.name().empty()) {
            owner = package;
            break;
        }
    }
    std::function<void()> observer;
    {
        std::lock_guard lock(mutex_);
        if (!result.succeeded() && !owner) {
            unavailable_ = result.error.empty() ? std::string("PackageKit did not answer") : result.error;
        } else if (!owner) {
            unavailable_ = notPackagedReason;
        } else {
            installed_ = owner;
        }
        observer = availabilityObserver_;
    }
    if (observer) DispatchQueue::main()->async(std::move(observer));
}

// locate picks the observer up once, as it finishes, so it has to be set before then to be told.
void PackageKitUpdater::setAvailabilityObserver(std::function<void()> observer) {
    std::lock_guard lock(mutex_);
    availabilityObserver_ = std::move(observer);
}

// The block holds its own reference to the driver, so the driver stays alive until it has run.
// Without a driver, show is dropped.
void PackageKitUpdater::onMain(std::function<void(UpdateUserDriver&)> show) {
    if (!userDriver_) return;
    DispatchQueue::main()->async([driver = userDriver_, show = std::move(show)] { show(*driver); });
}

// Runs on queue_. A path that has set busy_ must end in finishCycle, directly, through install or
// through the driver's answer; otherwise later checks would be turned away.
void PackageKitUpdater::check(Trigger trigger) {
    std::optional<PackageKitClient::Package> installed;
    {
        std::lock_guard lock(mutex_);
        if (busy_) return;
        // A copy, so that the PackageKit calls below run without holding the mutex.
        installed = installed_;
        if (unavailable_ || !installed) {
            // Asked before or although the package is unknown: said once, nothing checked.
            const std::string reason = unavailable_.value_or(notPackagedReason);
            if (trigger == Trigger::user) onMain([reason](UpdateUserDriver& driver) { driver.showFailure(reason); });
            return;
        }
        busy_ = true;
    }
    const bool interactive = trigger == Trigger::user;
    auto refreshed = client_.refreshCache(interactive);
    if (!refreshed.succeeded()) {
        events_->didAbortWithError(refreshed.error);
        if (interactive) onMain([error = refreshed.error](UpdateUserDriver& driver) { driver.showFailure(error); });
        finishCycle(refreshed.error);
        return;
    }
    auto updates = client_.getUpdates();
    if (!updates.succeeded()) {
        events_->didAbortWithError(updates.error);
        if (interactive) onMain([error = updates.error](UpdateUserDriver& driver) { driver.showFailure(error); });
        finishCycle(updates.error);
        return;
    }
    std::optional<PackageKitClient::Package> update;
    // Counts the entries of our package and keeps the first. With another package, ours at 2.1 and
    // ours at 2.2 in the list, the count is 2 and 2.1 is offered.
    size_t ours = 0;
    for (const auto& package : updates.packages) {
        if (package.name() != installed->name()) continue;
        ++ours;
        if (!update) update = package;
    }
    events_->didFinishLoadingAppcast(ours);
    if (!update) {
        const std::string version = installed->version();
        events_->didNotFindUpdate("Version " + version + " is the newest version available");
        if (interactive) onMain([version](UpdateUserDriver& driver) { driver.showUpToDate(version); });
        finishCycle(std::nullopt);
        return;
    }
    const UpdateItem item = itemOf(*update);
    events_->didFindValidUpdate(item);
    if (trigger == Trigger::background) {
        if (automaticInstallEnabled()) {
            install(*update, trigger);
            return;
        }
        // A version the member chose to skip is not offered again by a background check.
        if (defaults()->string(skippedVersionKey) == item.version) {
            finishCycle(std::nullopt);
            return;
        }
    }
    if (!userDriver_) {
        finishCycle(std::nullopt);
        return;
    }
    // The member decides; the queue is free meanwhile, and the check counts as running.
    std::weak_ptr<PackageKitUpdater> weak = weak_from_this();
    // The blocks take copies because check returns before the dialog is answered. The answer goes
    // back to the queue, where install and finishCycle run. Until the driver answers, busy_ stays
    // true.
    onMain([weak, item, update = *update, queue = queue_](UpdateUserDriver& driver) {
        driver.showUpdateFound(item, [weak, item, update, queue](UpdateUserDriver::Choice choice) {
            queue->async([weak, item, update, choice] {
                auto self = weak.lock();
                if (!self) return;
                switch (choice) {
                // install ends the cycle itself, so this case must not reach finishCycle below.
                case UpdateUserDriver::Choice::install: self->install(update, Trigger::user); return;
                case UpdateUserDriver::Choice::skipThisVersion:
                    self->defaults()->set(skippedVersionKey, std::string(item.version));
                    self->events_->userDidSkipThisVersion(item);
                    break;
                case UpdateUserDriver::Choice::later: break;
                }
                self->finishCycle(std::nullopt);
            });
        });
    });
}

void PackageKitUpdater::install(const PackageKitClient::Package& update, Trigger trigger) {
    const bool interactive = trigger == Trigger::user;
    const UpdateItem item = itemOf(update);
    // PackageKit fetches from the system's own sources: there is no address of ours.
    events_->willDownloadUpdate(std::nullopt);
    // Turns true at the first package reported as updating or installing, which is taken as the
    // end of the download. It decides whether a failure is reported as a failed download or as an
    // abort.
    bool installing = false;
    auto result = client_.updatePackages({update.id}, interactive, [&](const PackageKitClient::Package& package) {
        if (installing) return;
        if (package.info == PackageKitClient::updating || package.info == PackageKitClient::installing) {
            installing = true;
            events_->didDownloadUpdate();
            events_->willInstallUpdate();
        }
    });
    // Tested before succeeded() so that a cancel is reported as the user's act and shows no
    // failure.
    if (result.exit == PackageKitClient::cancelled) {
        events_->userDidCancelDownload();
        finishCycle(result.error);
        return;
    }
    if (!result.succeeded()) {
        if (installing) {
            events_->didAbortWithError(result.error);
        } else {
            events_->failedToDownloadUpdate(result.error);
        }
        if (interactive) onMain([error = result.error](UpdateUserDriver& driver) { driver.showFailure(error); });
        finishCycle(result.error);
        return;
    }
    // A transaction may succeed without reporting either state; both events are then sent here, so
    // listeners see the same sequence.
    if (!installing) {
        events_->didDownloadUpdate();
        events_->willInstallUpdate();
    }
    {
        std::lock_guard lock(mutex_);
        // The package now installed is the update.
        if (installed_) installed_->id = update.id;
    }
    if (interactive) onMain([item](UpdateUserDriver& driver) { driver.showUpdateInstalled(item); });
    finishCycle(std::nullopt);
}

void PackageKitUpdater::finishCycle(const std::optional<std::string>& error) {
    events_->didFinishUpdateCycle(error);
    {
        std::lock_guard lock(mutex_);
        busy_ = false;
    }
    // schedule locks mutex_ itself, so the block above must have closed.
    schedule();
}

// Keeps at most one check pending: the older one is cancelled first, so the interval counts from
// the latest cycle or change of the flag.
void PackageKitUpdater::schedule() {
    std::lock_guard lock(mutex_);
    if (scheduled_) {
        scheduled_->cancel();
        scheduled_.reset();
    }
    if (unavailable_ || !automaticChecksEnabled()) {
        events_->willNotScheduleUpdateCheck();
        return;
    }
    events_->willScheduleUpdateCheckAfterDelay(options_.checkIntervalSeconds);
    std::weak_ptr<PackageKitUpdater> weak = weak_from_this();
    scheduled_ = queue_->asyncAfter(
        std::chrono::duration_cast<Duration>(std::chrono::duration<double>(options_.checkIntervalSeconds)), [weak] {
            if (auto self = weak.lock()) self->check(Trigger::background);
        });
}

} // namespace platform
