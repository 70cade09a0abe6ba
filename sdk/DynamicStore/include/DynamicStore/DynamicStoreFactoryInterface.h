#pragma once

#include "DynamicStore/DynamicStore.h"
#include "DynamicStore/DynamicStoreContext.h"

#include <memory>

namespace dynamicstore {

class DynamicStoreFactoryInterface {
public:
    virtual ~DynamicStoreFactoryInterface() = default;
    // A handle without change callouts. Throws DynamicStoreError (makeDynamicStore).
    virtual std::shared_ptr<DynamicStore> makeDynamicStore() = 0;
    // A handle whose change callouts go to the context's delegate; it keeps the context alive.
    virtual std::shared_ptr<DynamicStore> makeDynamicStore(const std::shared_ptr<DynamicStoreContext>& context) = 0;
};

} // namespace dynamicstore
