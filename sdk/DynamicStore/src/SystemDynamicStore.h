/*
 * Declares the platform-backed handle that the factory returns as a plain DynamicStore. Callers
 * get one from make, which joins it to a platform store and, when a context is given, to that
 * context's delegate.
 */
#pragma once

#include "DynamicStore/DynamicStore.h"
#include "DynamicStore/DynamicStoreContext.h"

#include <platform/network/DynamicStore.h>

#include <memory>

namespace dynamicstore {

// A handle on the machine's dynamic store: each operation is one platform call.
class SystemDynamicStore : public DynamicStore, public std::enable_shared_from_this<SystemDynamicStore> {
public:
    static std::shared_ptr<SystemDynamicStore> make(const std::string& name, const platform::DynamicStore::Options& options,
                                                    std::shared_ptr<DynamicStoreContext> context);

    std::optional<nlohmann::json> getValue(const DynamicStoreKey& key) override;
    void setValue(const nlohmann::json& value, const DynamicStoreKey& key) override;
    void removeValue(const DynamicStoreKey& key) override;
    void setNotificationKeys(const std::vector<std::string>& keys, const std::vector<std::string>& patterns) override;
    void setDispatchQueue(platform::QueuePtr queue) override;

private:
    // Filled in by make after construction. The operations dereference it without a check, so a
    // handle has to come from make.
    std::shared_ptr<platform::DynamicStore> store_;
};

} // namespace dynamicstore
