/*
 * Carries the DynamicStore operations to the platform store through perform, which turns the
 * platform's error into the module's own with the failed operation attached. Changes flow the
 * other way: the callout built in make looks up the context's delegate and hands it the handle
 * itself.
 */
#include "SystemDynamicStore.h"

namespace dynamicstore {

namespace {
// Exceptions of other types pass through unchanged. Returning call() directly also serves
// operations whose result is void.
template <typename Call>
auto perform(DynamicStoreError::Action action, Call&& call) {
    try {
        return call();
    } catch (const platform::DynamicStoreError& e) {
        throw DynamicStoreError(action, e);
    }
}
} // namespace

std::shared_ptr<SystemDynamicStore> SystemDynamicStore::make(const std::string& name,
                                                             const platform::DynamicStore::Options& options,
                                                             std::shared_ptr<DynamicStoreContext> context) {
    // The handle exists before its platform store because the callout needs a weak pointer to it.
    // A strong one would close a cycle from handle to store to callout and back, and none of them
    // would be freed.
    auto handle = std::make_shared<SystemDynamicStore>();
    platform::DynamicStore::Callback callout;
    if (context) {
        // The store holds the context strongly and its own handle weakly.
        callout = [context, weak = std::weak_ptr<SystemDynamicStore>(handle)](platform::DynamicStore&,
                                                                             const std::vector<std::string>&) {
            // Both pointers are held strongly for the length of the call; if either object is
            // already gone, the change is dropped.
            auto delegate = context->delegate();
            auto self = weak.lock();
            if (delegate && self) {
                delegate->dynamicStoreDidChange(self);
            }
        };
    }
    handle->store_ = platform::DynamicStore::create(name, std::move(callout), options);
    return handle;
}

std::optional<nlohmann::json> SystemDynamicStore::getValue(const DynamicStoreKey& key) {
    return perform(DynamicStoreError::Action::getValue, [&] { return store_->copyValue(key.cfString); });
}

void SystemDynamicStore::setValue(const nlohmann::json& value, const DynamicStoreKey& key) {
    perform(DynamicStoreError::Action::setValue, [&] { store_->setValue(key.cfString, value); });
}

void SystemDynamicStore::removeValue(const DynamicStoreKey& key) {
    perform(DynamicStoreError::Action::removeValue, [&] {
        // The platform reports a missing key by returning false. Throwing its error type inside
        // the lambda lets perform attach the removeValue action as for other failures.
        if (!store_->removeValue(key.cfString)) {
            throw platform::DynamicStoreError(platform::DynamicStoreStatus::noKey, "No such key: " + key.cfString);
        }
    });
}

void SystemDynamicStore::setNotificationKeys(const std::vector<std::string>& keys, const std::vector<std::string>& patterns) {
    perform(DynamicStoreError::Action::setNotificationKeys, [&] { store_->setNotificationKeys(keys, patterns); });
}

void SystemDynamicStore::setDispatchQueue(platform::QueuePtr queue) {
    perform(DynamicStoreError::Action::setDispatchQueue, [&] { store_->setDispatchQueue(std::move(queue)); });
}

} // namespace dynamicstore
