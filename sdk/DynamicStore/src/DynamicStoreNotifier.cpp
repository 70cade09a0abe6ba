/*
 * Keeps a store handle on one serial queue: setUp makes and subscribes it there, its changes
 * arrive there, and the destructor detaches it there. start waits for the set-up and reports a
 * failure to its caller; retryStart runs it after a delay and tells the context's delegate on
 * success. Both share setUp, so the first success fixes the keys and patterns for later calls.
 */
#include "DynamicStore/DynamicStoreNotifier.h"

#include <chrono>
#include <optional>

namespace dynamicstore {

namespace {
constexpr auto kRetryInterval = std::chrono::milliseconds(1000);
}

std::shared_ptr<DynamicStoreNotifier> DynamicStoreNotifier::make(std::shared_ptr<DynamicStoreFactoryInterface> factory) {
    return std::make_shared<DynamicStoreNotifier>(std::move(factory));
}

DynamicStoreNotifier::DynamicStoreNotifier(std::shared_ptr<DynamicStoreFactoryInterface> factory)
    : context_(std::make_shared<DynamicStoreContext>()),
      notificationQueue_(platform::DispatchQueue::makeSerial("DynamicStoreNotifier")),
      dynamicStoreFactory_(std::move(factory)) {}

DynamicStoreNotifier::~DynamicStoreNotifier() {
    if (store_) {
        // The block owns the handle because the notifier may be gone when it runs, and it swallows
        // the error because nobody is left to receive it.
        notificationQueue_->async([store = store_] {
            try {
                store->setDispatchQueue(nullptr);
            } catch (const DynamicStoreError&) {
            }
        });
    }
}

std::shared_ptr<DynamicStore> DynamicStoreNotifier::setUp(const std::vector<std::string>& keys,
                                                          const std::vector<std::string>& patterns) {
    if (store_) {
        return store_;
    }
    // A failure below drops the new handle; the next attempt starts over.
    auto store = dynamicStoreFactory_->makeDynamicStore(context_);
    store->setNotificationKeys(keys, patterns);
    store->setDispatchQueue(notificationQueue_);
    // Stored only once the calls above have succeeded, so the early return never hands out a
    // half-subscribed handle.
    store_ = store;
    return store;
}

void DynamicStoreNotifier::start(const std::vector<std::string>& keys, const std::vector<std::string>& patterns,
                                 const StartHandler& handler) {
    std::optional<DynamicStoreError> failure;
    notificationQueue_->sync([&] {
        try {
            auto store = setUp(keys, patterns);
            if (handler) {
                handler(store);
            }
        } catch (const DynamicStoreError& e) {
            // Carried out of the block so that start can throw it to its caller after sync has
            // returned.
            failure = e;
        }
    });
    if (failure) {
        throw *failure;
    }
}

void DynamicStoreNotifier::retryStart(const std::vector<std::string>& keys, const std::vector<std::string>& patterns) {
    // The weak pointer lets the notifier be destroyed while a retry is pending; keys and patterns
    // are copied because the caller's vectors may be gone by then.
    notificationQueue_->asyncAfter(kRetryInterval, [weak = weak_from_this(), keys, patterns] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        std::shared_ptr<DynamicStore> store;
        try {
            store = self->setUp(keys, patterns);
        } catch (const DynamicStoreError&) {
            self->retryStart(keys, patterns);
            return;
        }
        if (auto delegate = self->context_->delegate()) {
            delegate->dynamicStoreDidChange(store);
        }
    });
}

} // namespace dynamicstore
