#pragma once

#include "DynamicStore/DynamicStoreError.h"
#include "DynamicStore/DynamicStoreKey.h"

#include <platform/concurrency/DispatchQueue.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace dynamicstore {

// A store handle. Every failing operation throws DynamicStoreError naming the operation.
class DynamicStore {
public:
    virtual ~DynamicStore() = default;

    // The key's property-list value, or nothing when the key is not in the store.
    virtual std::optional<nlohmann::json> getValue(const DynamicStoreKey& key) = 0;
    virtual void setValue(const nlohmann::json& value, const DynamicStoreKey& key) = 0;
    // Removing a key that is not in the store fails, as the system store's call does.
    virtual void removeValue(const DynamicStoreKey& key) = 0;
    virtual void setNotificationKeys(const std::vector<std::string>& keys, const std::vector<std::string>& patterns) = 0;
    // Change callouts run on the queue; nullptr detaches the handle.
    virtual void setDispatchQueue(platform::QueuePtr queue) = 0;
};

} // namespace dynamicstore
