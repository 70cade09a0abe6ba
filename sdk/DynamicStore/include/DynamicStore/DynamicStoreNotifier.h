#pragma once

#include "DynamicStore/DynamicStoreFactoryInterface.h"
#include "DynamicStore/DynamicStoreNotifierInterface.h"

#include <platform/concurrency/DispatchQueue.h>

namespace dynamicstore {

// Makes a store handle on its own serial queue, subscribes it to the given keys and
// patterns and has its changes delivered to the context's delegate on that queue. A
// failed set-up can be retried every second until it succeeds. Create it with make():
// retries hold it weakly.
class DynamicStoreNotifier : public DynamicStoreNotifierInterface,
                             public std::enable_shared_from_this<DynamicStoreNotifier> {
public:
    static std::shared_ptr<DynamicStoreNotifier> make(std::shared_ptr<DynamicStoreFactoryInterface> dynamicStoreFactory);
    explicit DynamicStoreNotifier(std::shared_ptr<DynamicStoreFactoryInterface> dynamicStoreFactory);
    ~DynamicStoreNotifier() override;

    std::shared_ptr<DynamicStoreContext> context() const override { return context_; }
    // Waits for the notification queue, so it is called from another queue.
    void start(const std::vector<std::string>& keys, const std::vector<std::string>& patterns,
               const StartHandler& handler) override;
    void retryStart(const std::vector<std::string>& keys, const std::vector<std::string>& patterns) override;

    const platform::QueuePtr& notificationQueue() const { return notificationQueue_; }

private:
    std::shared_ptr<DynamicStore> setUp(const std::vector<std::string>& keys, const std::vector<std::string>& patterns);

    std::shared_ptr<DynamicStoreContext> context_;
    platform::QueuePtr notificationQueue_;
    std::shared_ptr<DynamicStoreFactoryInterface> dynamicStoreFactory_;
    std::shared_ptr<DynamicStore> store_; // only touched on notificationQueue_
};

} // namespace dynamicstore
