#include "VPN/RetryPolicy.h"

namespace velmora {

RetryPolicy::RetryPolicy(std::vector<AttemptTimeout> attemptTimeouts, std::shared_ptr<RandomSource> random)
    : attemptTimeouts_(std::move(attemptTimeouts)), random_(random ? std::move(random) : RandomSource::system()) {}

int64_t RetryPolicy::timeout(int64_t attempt) const {
    for (const auto& row : attemptTimeouts_) {
        if (row.attemptRange.contains(attempt)) {
            return random_->uniformInClosedRange(row.timeoutRange.lower, row.timeoutRange.upper);
        }
    }
    throw Error(Error::Case::noMatchingAttemptRange);
}

std::vector<AttemptTimeout> RetryPolicy::networkStatusObserverTable() {
    return {{{1, 1}, {1, 15}}, {{2, 2}, {15, 30}}, {{3, 3}, {30, 60}}};
}

std::vector<AttemptTimeout> RetryPolicy::pushMessageServiceTable() {
    return {{{1, 1}, {1, 15}}, {{2, 2}, {15, 30}}, {{3, 3}, {30, 60}}, {{4, 4}, {60, 120}}, {{5, 10}, {120, 180}}};
}

} // namespace velmora
