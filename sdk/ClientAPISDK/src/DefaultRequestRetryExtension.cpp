/*
 * Decides whether a failed request is tried again and after how long. Only 5xx statuses are
 * retried, with a random delay from the interval at the request's retryCount. That count is read
 * here but not advanced, so the limit works only if the caller raises it between tries.
 */
#include "ClientAPISDK/DefaultRequestRetryExtension.h"

#include "ClientAPISDK/DataRequest.h"

#include <random>

namespace clientapi {

DefaultRequestRetryExtension::DefaultRequestRetryExtension() : DefaultRequestRetryExtension(3, defaultRetryIntervals()) {}

DefaultRequestRetryExtension::DefaultRequestRetryExtension(int maxRetryTimes_,
                                                           std::optional<std::vector<Interval>> retryIntervals_)
    : maxRetryTimes(maxRetryTimes_), retryIntervals(std::move(retryIntervals_)) {}

const std::vector<DefaultRequestRetryExtension::Interval>& DefaultRequestRetryExtension::defaultRetryIntervals() {
    static const std::vector<Interval> intervals{{1, 15}, {15, 30}, {30, 60}};
    return intervals;
}

bool DefaultRequestRetryExtension::shouldRetry(int statusCode) const { return statusCode >= 500 && statusCode <= 599; }

double DefaultRequestRetryExtension::retryDelay(const DataRequest& request) const {
    // Without intervals, or once retryCount has passed the last one, the delay is zero.
    if (!retryIntervals || request.retryCount >= retryIntervals->size()) return 0;
    auto [lower, upper] = (*retryIntervals)[request.retryCount];
    if (upper <= lower) return lower;
    std::random_device random;
    std::uint32_t r = random();
    // The + 1 makes both ends reachable: {15, 30} gives a span of 16, so r % 16 is 0 to 15 and the
    // delay 15 to 30. The 64-bit casts keep the subtraction from overflowing.
    auto span = static_cast<std::uint64_t>(static_cast<std::int64_t>(upper) - lower + 1);
    return static_cast<double>(static_cast<std::int64_t>(lower) + static_cast<std::int64_t>(r % span));
}

void DefaultRequestRetryExtension::retry(const DataRequestPtr& request, int statusCode, const Error&,
                                         RetryCompletion completion) {
    // The test for maxRetryTimes <= 0 has to come before the cast, which would turn a negative
    // limit into a huge unsigned one. With a limit of 3, counts 0, 1 and 2 may retry and 3 may
    // not.
    if (!request || maxRetryTimes <= 0 || request->retryCount >= static_cast<std::uint64_t>(maxRetryTimes)) {
        completion(RequestRetryResult::doNotRetry());
        return;
    }
    double delay = retryDelay(*request);
    if (shouldRetry(statusCode)) {
        completion(RequestRetryResult::retry(delay));
    } else {
        completion(RequestRetryResult::doNotRetry());
    }
}

} // namespace clientapi
