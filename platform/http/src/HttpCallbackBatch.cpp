#include "platform/http/HttpCallbackBatch.h"

#include <algorithm>

namespace platform {

namespace {
thread_local HttpCallbackBatch* openBatch = nullptr;
} // namespace

HttpCallbackBatch::HttpCallbackBatch() : enclosing_(openBatch) { openBatch = this; }

HttpCallbackBatch::~HttpCallbackBatch() {
    // Closed first: a queue that runs blocks at once on this thread would otherwise post
    // back into the batch being handed over.
    openBatch = enclosing_;
    flush();
}

void HttpCallbackBatch::post(const QueuePtr& queue, std::function<void()> callback) {
    if (!queue) return;
    HttpCallbackBatch* batch = openBatch;
    if (!batch) {
        queue->async(std::move(callback));
        return;
    }
    auto found = std::find_if(batch->pending_.begin(), batch->pending_.end(),
                              [&](const auto& entry) { return entry.first == queue; });
    if (found == batch->pending_.end()) {
        batch->pending_.emplace_back(queue, std::vector<std::function<void()>>{});
        found = std::prev(batch->pending_.end());
    }
    found->second.push_back(std::move(callback));
}

void HttpCallbackBatch::flush() {
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& [queue, callbacks] : pending) {
        if (callbacks.size() == 1) {
            queue->async(std::move(callbacks.front()));
            continue;
        }
        queue->async([callbacks = std::move(callbacks)]() mutable {
            for (auto& callback : callbacks) {
                // Released as soon as it has run, as a block of its own would be.
                auto run = std::move(callback);
                callback = nullptr;
                run();
            }
        });
    }
}

} // namespace platform
