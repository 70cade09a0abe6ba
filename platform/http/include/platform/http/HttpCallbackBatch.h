#pragma once

#include "platform/concurrency/DispatchQueue.h"

#include <functional>
#include <utility>
#include <vector>

namespace platform {

// Callbacks bound for queues, gathered on one thread while a batch is open there and handed
// to each queue as one block when it closes: an HTTP engine pass that ends many requests
// wakes the main thread once instead of once a request. Within a queue the callbacks run in
// the order they were posted, each released once it has run. Without an open batch on the
// posting thread, post() is queue->async(callback).
//
// A batch delays its callbacks until it closes, so the thread that opens one must not wait
// for those queues to run anything before it does (no sync onto them from inside).
class HttpCallbackBatch {
public:
    HttpCallbackBatch();
    // Hands over what was gathered.
    ~HttpCallbackBatch();
    HttpCallbackBatch(const HttpCallbackBatch&) = delete;
    HttpCallbackBatch& operator=(const HttpCallbackBatch&) = delete;

    static void post(const QueuePtr& queue, std::function<void()> callback);

    // Hands over what was gathered so far; the batch stays open.
    void flush();

private:
    HttpCallbackBatch* enclosing_;
    std::vector<std::pair<QueuePtr, std::vector<std::function<void()>>>> pending_;
};

} // namespace platform
