#pragma once

#include "platform/concurrency/DispatchQueue.h"
#include "platform/concurrency/NotificationCenter.h"

namespace platform {

// An observer for code that touches the UI: the block runs at once when the notification
// is posted on the main thread, and is handed to the main queue when it is posted on any
// other thread.
[[nodiscard]] inline ObserverToken addMainThreadObserver(NotificationCenter& center, const std::string& name,
                                                         NotificationCenter::Block block) {
    return center.addObserver(name, nullptr, [block = std::move(block)](const Notification& notification) {
        if (isMainThread()) {
            block(notification);
        } else {
            DispatchQueue::main()->async([block, notification] { block(notification); });
        }
    });
}

} // namespace platform
