#pragma once

#include "ClientAPISDK/Extension.h"

#include <mutex>
#include <utility>
#include <vector>

namespace clientapi {

// The one list per process of requests refused as unauthorized while a token renewal
// runs, oldest first, and whether a renewal runs. Every handler of every manager shares
// it; both fields are touched only under its lock.
class UnauthorizedRequestsQueue {
public:
    static UnauthorizedRequestsQueue& shared();

    std::mutex lock;
    std::vector<std::pair<DataRequestPtr, RetryCompletion>> requestsToRetry;
    bool isRefreshing = false;

private:
    UnauthorizedRequestsQueue() = default;
};

} // namespace clientapi
