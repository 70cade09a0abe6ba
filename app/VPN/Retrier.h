#pragma once

#include "VPN/RetryPolicy.h"
#include "Core/Logger/VPNWrapperLogger.h"

#include "platform/concurrency/DispatchQueue.h"
#include "platform/concurrency/DispatchWorkItem.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velmora {

class RetrierType {
public:
    virtual ~RetrierType() = default;
    virtual void retry() = 0;
    virtual void reset() = 0;
};

// Re-runs a failed action after a growing, randomised wait. The owner calls retry()
// each time its action has failed; the attempt number picks the row of the policy's
// table. When the table is used up the retrier gives up, or, with a cool-down period,
// starts over once that period has passed (the action then runs once directly).
//
// Waits count on the shared platform clock; the action runs on the global queue, off
// the main thread. The attempt counter and the pending work are guarded by one mutex,
// so retry() and reset() from the owner cannot race a cool-down firing. reset() cancels
// every scheduled retry and the pending cool-down: a retry scheduled before a disconnect
// must not reconnect after it. Scheduled work holds the retrier weakly, so a released
// retrier runs nothing.
class Retrier final : public RetrierType, public std::enable_shared_from_this<Retrier> {
public:
    using Action = std::function<void()>;

    // logger: where the retrier writes its lines; the application's logger when null.
    static std::shared_ptr<Retrier> make(std::shared_ptr<RetryPolicyType> retryPolicy, Action action,
                                         std::shared_ptr<VPNWrapperLogger> logger = nullptr);
    static std::shared_ptr<Retrier> make(std::shared_ptr<RetryPolicyType> retryPolicy,
                                         double autoresetCooldownPeriod, Action action,
                                         std::shared_ptr<VPNWrapperLogger> logger = nullptr);

    ~Retrier() override;
    Retrier(const Retrier&) = delete;
    Retrier& operator=(const Retrier&) = delete;

    void retry() override;
    void reset() override;

    // The last attempt scheduled or refused; 0 after creation, a reset or a cool-down.
    int64_t attempt() const;
    const RetryPolicyType& retryPolicy() const { return *retryPolicy_; }
    std::optional<double> autoresetCooldownPeriod() const { return autoresetCooldownPeriod_; }
    bool hasPendingCooldown() const;

private:
    Retrier(std::shared_ptr<RetryPolicyType> retryPolicy, std::optional<double> autoresetCooldownPeriod,
            Action action, std::shared_ptr<VPNWrapperLogger> logger);

    VPNWrapperLogger& log() const;
    // Runs scheduled work unless a reset came after it was scheduled.
    void runScheduled(uint64_t generation, bool resetsCounter);

    const std::shared_ptr<RetryPolicyType> retryPolicy_;
    const std::optional<double> autoresetCooldownPeriod_;
    const Action action_;
    const std::shared_ptr<VPNWrapperLogger> logger_;

    mutable std::mutex mutex_;
    int64_t attempt_ = 0;
    uint64_t generation_ = 0;
    std::vector<platform::WorkItemPtr> scheduledRetries_;
    platform::WorkItemPtr cooldownWorkItem_;
};

// A double as the log lines print it: shortest form, with ".0" for whole numbers (3600 → "3600.0").
std::string doubleDescription(double value);

} // namespace velmora
