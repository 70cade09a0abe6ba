#include "VPN/Retrier.h"

#include "Core/Logger/AppLoggerVPNWrapperLogger.h"

#include <charconv>
#include <chrono>
#include <cmath>

namespace velmora {

std::string doubleDescription(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

Retrier::Retrier(std::shared_ptr<RetryPolicyType> retryPolicy, std::optional<double> autoresetCooldownPeriod,
                 Action action, std::shared_ptr<VPNWrapperLogger> logger)
    : retryPolicy_(std::move(retryPolicy)),
      autoresetCooldownPeriod_(autoresetCooldownPeriod),
      action_(std::move(action)),
      logger_(std::move(logger)) {}

std::shared_ptr<Retrier> Retrier::make(std::shared_ptr<RetryPolicyType> retryPolicy, Action action,
                                       std::shared_ptr<VPNWrapperLogger> logger) {
    return std::shared_ptr<Retrier>(new Retrier(std::move(retryPolicy), std::nullopt, std::move(action), std::move(logger)));
}

std::shared_ptr<Retrier> Retrier::make(std::shared_ptr<RetryPolicyType> retryPolicy, double autoresetCooldownPeriod,
                                       Action action, std::shared_ptr<VPNWrapperLogger> logger) {
    return std::shared_ptr<Retrier>(
        new Retrier(std::move(retryPolicy), autoresetCooldownPeriod, std::move(action), std::move(logger)));
}

Retrier::~Retrier() {
    // Nothing scheduled can reach a released retrier anyway; cancelling frees the timers early.
    for (auto& item : scheduledRetries_) item->cancel();
    if (cooldownWorkItem_) cooldownWorkItem_->cancel();
}

VPNWrapperLogger& Retrier::log() const {
    if (logger_) return *logger_;
    return *AppLoggerVPNWrapperLogger::shared();
}

int64_t Retrier::attempt() const {
    std::lock_guard lock(mutex_);
    return attempt_;
}

bool Retrier::hasPendingCooldown() const {
    std::lock_guard lock(mutex_);
    return cooldownWorkItem_ && !cooldownWorkItem_->isCancelled() && !cooldownWorkItem_->hasRun();
}

void Retrier::runScheduled(uint64_t generation, bool resetsCounter) {
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_) return;
        if (resetsCounter) attempt_ = 0;
    }
    if (action_) action_();
}

void Retrier::retry() {
    std::weak_ptr<Retrier> weak = weak_from_this();
    std::unique_lock lock(mutex_);
    // The counter goes up before the table is asked, so refused calls keep counting.
    const int64_t attempt = ++attempt_;
    const uint64_t generation = generation_;
    int64_t wait = 0;
    try {
        wait = retryPolicy_->timeout(attempt);
    } catch (const RetryPolicy::Error& error) {
        if (autoresetCooldownPeriod_) {
            auto item = platform::DispatchWorkItem::make([weak, generation] {
                if (auto self = weak.lock()) self->runScheduled(generation, true);
            });
            // Only the newest cool-down stays pending, so the action runs once per cool-down.
            if (cooldownWorkItem_) cooldownWorkItem_->cancel();
            cooldownWorkItem_ = item;
            platform::DispatchQueue::global()->asyncAfter(
                std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(*autoresetCooldownPeriod_)),
                item);
        }
        lock.unlock();
        log().error(std::string("[Retrier] Failed to retry: ") + error.what());
        if (autoresetCooldownPeriod_) {
            log().info("[Retrier] Attempts counter will be reset after cooldown period of " +
                       doubleDescription(*autoresetCooldownPeriod_) + " seconds");
        }
        return;
    } catch (const std::exception& error) {
        lock.unlock();
        log().error(std::string("[Retrier] Failed to retry: ") + error.what());
        return;
    }
    std::erase_if(scheduledRetries_, [](const platform::WorkItemPtr& item) { return item->isCancelled() || item->hasRun(); });
    auto item = platform::DispatchWorkItem::make([weak, generation] {
        if (auto self = weak.lock()) self->runScheduled(generation, false);
    });
    scheduledRetries_.push_back(item);
    platform::DispatchQueue::global()->asyncAfter(std::chrono::seconds(wait), item);
    lock.unlock();
    log().info("[Retrier] Will retry after " + std::to_string(wait) + " seconds timeout");
}

void Retrier::reset() {
    std::lock_guard lock(mutex_);
    attempt_ = 0;
    ++generation_;
    for (auto& item : scheduledRetries_) item->cancel();
    scheduledRetries_.clear();
    if (cooldownWorkItem_) cooldownWorkItem_->cancel();
    cooldownWorkItem_.reset();
}

} // namespace velmora
