#pragma once

#include "ClientAPISDK/Extension.h"

#include <optional>
#include <utility>
#include <vector>

namespace clientapi {

// Sends a request again after a server error (500 to 599) while it has retries left,
// after a random whole number of seconds from the range its retry count selects.
class DefaultRequestRetryExtension : public RequestRetryExtension {
public:
    using Interval = std::pair<int, int>;  // a closed range of seconds, lower and upper

    // 3 retries after 1-15 s, 15-30 s and 30-60 s.
    DefaultRequestRetryExtension();
    DefaultRequestRetryExtension(int maxRetryTimes, std::optional<std::vector<Interval>> retryIntervals);

    static const std::vector<Interval>& defaultRetryIntervals();

    int maxRetryTimes;
    std::optional<std::vector<Interval>> retryIntervals;

    virtual bool shouldRetry(int statusCode) const;
    // Seconds; 0 when the table has no range at the request's retry count.
    virtual double retryDelay(const DataRequest& request) const;
    // Answers at once: retry with the delay, or doNotRetry. The error is not consulted.
    void retry(const DataRequestPtr& request, int statusCode, const Error& error, RetryCompletion completion) override;
};

} // namespace clientapi
