#pragma once

#include <memory>

namespace dynamicstore {

class DynamicStore;

class DynamicStoreDelegate {
public:
    virtual ~DynamicStoreDelegate() = default;
    // The watched keys of the store changed (which ones is not passed on).
    virtual void dynamicStoreDidChange(const std::shared_ptr<DynamicStore>& store) = 0;
};

} // namespace dynamicstore
