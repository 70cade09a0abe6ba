/*
 * Hands the factory's name and options to SystemDynamicStore::make; unset options are replaced by
 * the platform defaults at each call, and a null context means no change callouts.
 */
#include "DynamicStore/DynamicStoreFactory.h"

#include "SystemDynamicStore.h"

namespace dynamicstore {

std::shared_ptr<DynamicStore> DynamicStoreFactory::makeDynamicStore() {
    return SystemDynamicStore::make(name, options_.value_or(platform::DynamicStore::defaultOptions()), nullptr);
}

std::shared_ptr<DynamicStore> DynamicStoreFactory::makeDynamicStore(const std::shared_ptr<DynamicStoreContext>& context) {
    return SystemDynamicStore::make(name, options_.value_or(platform::DynamicStore::defaultOptions()), context);
}

} // namespace dynamicstore
