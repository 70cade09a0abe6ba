#pragma once

#include "API/API.h"
#include "Core/Logger/LogFactory.h"
#include "Core/Logger/Logger.h"
#include "Sync/DataUpdateIdentifier.h"
#include "Sync/DataUpdateOutcome.h"
#include "Sync/DataUpdateStamp.h"

#include "platform/concurrency/Clock.h"
#include "platform/concurrency/DispatchQueue.h"
#include "platform/concurrency/DispatchWorkItem.h"
#include "platform/concurrency/NotificationCenter.h"
#include "platform/concurrency/Promise.h"
#include "platform/storage/UserDefaults.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

// The expiring refresh engine behind every kind of organization data. One expiry stamp per
// kind lives in the user defaults (seconds since 1970 under "<raw value>.validUntilKey"),
// taken from the server's "Date"/"Expires" lifetime or, failing that, generated 3660 to
// 7200 s ahead; the next refresh is a work item scheduled at the stamp. One fetch runs at a
// time: later triggers merge into it, and only the latest completion hears its result.
//
// Threads: the manager's state (`updateInProgress`, the held completion, `updateTask`) is
// touched on the main queue only. Callers on other threads and the scheduled work item hop
// there first; the fetch itself starts on `concurrentQueue`, and every continuation of it
// (stamp, store, completion, change notification) runs on the main queue.
//
// Subclasses supply `fetch` and `store`, may narrow `canUpdate` and `isPeriodic`, and extend
// `start` (observers) and `didUpdate` (log line, notification). Build them with `make`, which
// starts the manager once it is owned by a shared pointer.
template <typename DataT, typename StorageT>
class DataUpdateManager : public std::enable_shared_from_this<DataUpdateManager<DataT, StorageT>> {
public:
    using Data = DataT;
    using Storage = StorageT;
    using Identifier = DataUpdateIdentifier;
    using Outcome = DataUpdateOutcome<Data>;
    using Completion = std::function<void(bool)>;

    // Seconds a stored stamp may lie ahead before it is taken as damaged and regenerated.
    static constexpr double maximumLifetime = 7200.0;

    virtual ~DataUpdateManager() {
        if (updateTask_) updateTask_->cancel();
    }
    DataUpdateManager(const DataUpdateManager&) = delete;
    DataUpdateManager& operator=(const DataUpdateManager&) = delete;

    // Builds a manager and runs its `start` (on the main queue; from another thread the
    // start is queued there).
    template <typename Manager, typename... Args>
    static std::shared_ptr<Manager> make(Args&&... args) {
        std::shared_ptr<Manager> manager(new Manager(std::forward<Args>(args)...));
        manager->onMain([](DataUpdateManager& self) { self.start(); });
        return manager;
    }

    const Identifier identifier;
    const std::string validUntilKey;
    // Named after the identifier; no operation of the engine runs on it.
    const platform::QueuePtr serialQueue;
    // A serial queue of the same name: the scheduled refresh and the start of every fetch.
    const platform::QueuePtr concurrentQueue;
    const std::shared_ptr<API> api;
    const std::shared_ptr<Storage> storage;
    const std::shared_ptr<platform::UserDefaults> defaults;

    virtual bool canUpdate() const { return true; }
    virtual bool isPeriodic() const { return true; }

    // Main queue only.
    bool updateInProgress() const { return updateInProgress_; }
    bool hasUpdateCallback() const { return static_cast<bool>(onUpdateCallback_); }
    const platform::WorkItemPtr& updateTask() const { return updateTask_; }

    // The stamp, or none when the key is missing or holds no number.
    std::optional<double> validUntil() const { return defaults->doubleValue(validUntilKey); }
    // Stores the stamp and schedules the refresh at it; none removes the key and schedules nothing.
    void setValidUntil(std::optional<double> stamp) {
        if (stamp) {
            defaults->set(validUntilKey, *stamp);
            scheduleNextUpdate();
        } else {
            defaults->remove(validUntilKey);
        }
    }

    // A stamp more than two hours ahead cannot have come from a server lifetime we trust (a
    // clock that was set back, say): it is replaced by a generated one.
    virtual void validateExpirationTime() {
        if (!isPeriodic()) return;
        info("Validating data expiration time.");
        auto stamp = validUntil();
        if (!stamp) return;
        if (*stamp - now() > maximumLifetime) {
            info("Data expiration time is not valid. Regenerating.");
            setValidUntil(DataUpdateStamp::generate(now()));
        }
    }

    virtual void start() {
        validateExpirationTime();
        updateIfNeeded();
    }

    // The entry point for callers outside the manager. The completion replaces the one held
    // before, which is dropped uncalled; it hears the outcome of the next refresh that ends.
    void update(bool force, Completion completion = {}) {
        onMain([force, completion = std::move(completion)](DataUpdateManager& self) mutable {
            self.onUpdateCallback_ = std::move(completion);
            if (force && self.isPeriodic()) {
                self.invalidate();
                self.updateIfNeeded();
            } else if (force) {
                self.performUpdate();
            } else {
                self.updateIfNeeded();
            }
        });
    }

    // True once now is later than the stamp (a stamp equal to now is still fresh).
    virtual bool isExpired() const {
        if (!isPeriodic()) return false;
        auto stamp = validUntil();
        if (!stamp) return true;
        return now() > *stamp;
    }

    // Refreshes now when the stamp has run out, else makes sure a refresh is scheduled at it.
    void updateIfNeeded() {
        onMain([](DataUpdateManager& self) {
            if (!self.isPeriodic()) return;
            if (self.isExpired()) {
                if (!self.updateInProgress_) self.performUpdate();
                return;
            }
            if (self.updateInProgress_) return;
            if (self.updateTask_ && !self.updateTask_->isCancelled()) return;
            self.scheduleNextUpdate();
        });
    }

    // Forgets the stamp and the scheduled refresh (the cancelled item stays in `updateTask`).
    void invalidate() {
        onMain([](DataUpdateManager& self) {
            if (self.updateTask_) self.updateTask_->cancel();
            self.setValidUntil(std::nullopt);
        });
    }

    void scheduleNextUpdate() {
        onMain([](DataUpdateManager& self) {
            if (!self.isPeriodic()) return;
            if (self.updateTask_ && !self.updateTask_->isCancelled()) self.updateTask_->cancel();
            auto stamp = self.validUntil();
            self.info("Did schedule next update at: " + (stamp ? DataUpdateStamp::text(*stamp) : std::string("none")));
            if (!stamp) {
                self.updateTask_.reset();
                return;
            }
            std::weak_ptr<DataUpdateManager> weak = self.weak_from_this();
            auto item = platform::DispatchWorkItem::make([weak] {
                if (auto strong = weak.lock()) strong->performUpdate();
            });
            auto delay = std::chrono::duration<double>(*stamp - self.now());
            auto wait = delay.count() > 0 ? std::chrono::duration_cast<platform::Duration>(delay) : platform::Duration::zero();
            self.concurrentQueue->asyncAfter(wait, item);
            self.updateTask_ = item;
        });
    }

    void performUpdate() {
        onMain([](DataUpdateManager& self) { self.startFetch(); });
    }

    // The held completion hears true (false) and is dropped. Subclasses add their log line
    // and notification after this step, so the caller always hears first.
    virtual void didUpdate() { finish(true); }
    virtual void didFailToUpdate() { finish(false); }

    virtual platform::Promise<Outcome> fetch() = 0;
    virtual void store(const std::optional<Data>& data) = 0;

protected:
    DataUpdateManager(Identifier identifier_, std::shared_ptr<API> api_, std::shared_ptr<Storage> storage_,
                      std::shared_ptr<platform::UserDefaults> defaults_ = platform::UserDefaults::standard())
        : identifier(identifier_),
          validUntilKey(rawValue(identifier_) + ".validUntilKey"),
          serialQueue(platform::DispatchQueue::makeSerial(rawValue(identifier_))),
          concurrentQueue(platform::DispatchQueue::makeSerial(rawValue(identifier_))),
          api(std::move(api_)),
          storage(std::move(storage_)),
          defaults(std::move(defaults_)) {}

    static double now() { return platform::Clock::shared()->secondsSince1970(); }
    static Logger& logger() { return *LogFactory::sharedLogger(); }

    // The manager's name in its own log lines ("ServerBundlesUpdateManager").
    virtual std::string name() const = 0;

    // Runs the block with this manager on the main queue: at once when already there,
    // else queued (and skipped should the manager be gone by then).
    void onMain(std::function<void(DataUpdateManager&)> block) {
        if (platform::isMainThread()) {
            block(*this);
            return;
        }
        std::weak_ptr<DataUpdateManager> weak = this->weak_from_this();
        platform::DispatchQueue::main()->async([weak, block = std::move(block)] {
            if (auto strong = weak.lock()) block(*strong);
        });
    }

    // Observes a notification on the main queue for as long as the manager lives; the
    // handler gets the manager as its own type.
    template <typename Self>
    void observe(const std::string& notification, std::function<void(Self&, const platform::Notification&)> handler) {
        std::weak_ptr<DataUpdateManager> weak = this->weak_from_this();
        observers_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
            notification, platform::DispatchQueue::main(), [weak, handler = std::move(handler)](const platform::Notification& n) {
                if (auto strong = weak.lock()) handler(static_cast<Self&>(*strong), n);
            }));
    }

    // Drops the held completion without calling it.
    void dropUpdateCallback() { onUpdateCallback_ = nullptr; }
    // Cancels the scheduled refresh and removes the stamp (main queue).
    void cancelTaskAndRemoveStamp() {
        if (updateTask_) updateTask_->cancel();
        defaults->remove(validUntilKey);
    }

    void info(const std::string& text) const { logger().info("[DataUpdateManager][" + rawValue(identifier) + "] " + text); }

private:
    void finish(bool succeeded) {
        auto completion = std::move(onUpdateCallback_);
        onUpdateCallback_ = nullptr;
        if (completion) completion(succeeded);
    }

    void startFetch() {
        if (!canUpdate()) return;
        if (updateInProgress_) return;
        updateInProgress_ = true;
        std::weak_ptr<DataUpdateManager> weak = this->weak_from_this();
        concurrentQueue->async([weak] {
            auto self = weak.lock();
            if (!self) return;
            platform::Promise<Outcome> fetched = self->fetch();
            self.reset();
            fetched.state()->observe([weak](const typename platform::Promise<Outcome>::Result& result) {
                platform::DispatchQueue::main()->async([weak, result] {
                    if (auto strong = weak.lock()) strong->fetchDidEnd(result);
                });
            });
        });
    }

    void fetchDidEnd(const typename platform::Promise<Outcome>::Result& result) {
        updateInProgress_ = false;
        if (result.index() == 1) {
            // A cancelled request is no failure to report: the held completion stays held.
            if (platform::isCancelled(std::get<1>(result))) return;
            didFailToUpdate();
            return;
        }
        const Outcome& outcome = std::get<0>(result);
        if (!outcome.data) {
            // A success without a body must not wipe what is stored: the refresh counts as
            // failed, and the stamp stays so the next trigger asks again.
            logger().info("[" + name() + "] Response carried no data. Keeping the stored data.");
            didFailToUpdate();
            return;
        }
        setValidUntil(nextStamp(outcome));
        store(outcome.data);
        didUpdate();
    }

    double nextStamp(const Outcome& outcome) const {
        const double current = now();
        // The server's lifetime applied to our own clock; a lifetime that is not positive
        // would make every response trigger a new request at once, so it counts as none.
        if (outcome.date && outcome.expiresAt && *outcome.expiresAt > *outcome.date) {
            double lifetime = std::chrono::duration<double>(*outcome.expiresAt - *outcome.date).count();
            double next = current + lifetime;
            info("Will schedule next update at: " + DataUpdateStamp::text(next));
            return next;
        }
        double next = DataUpdateStamp::generate(current);
        info("Will schedule next update at: " + DataUpdateStamp::text(next) + " (generated)");
        return next;
    }

    Completion onUpdateCallback_;
    platform::WorkItemPtr updateTask_;
    bool updateInProgress_ = false;
    std::vector<platform::ObserverToken> observers_;
};

} // namespace velmora
