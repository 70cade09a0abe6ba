#pragma once

#include "DynamicStore/DynamicStoreFactoryInterface.h"

#include <platform/network/DynamicStore.h>

#include <optional>
#include <string>

namespace dynamicstore {

// Makes handles on the machine's dynamic store (platform::DynamicStore), registered
// under the given process name.
class DynamicStoreFactory : public DynamicStoreFactoryInterface {
public:
    explicit DynamicStoreFactory(std::string name, std::optional<platform::DynamicStore::Options> options = std::nullopt)
        : name(std::move(name)), options_(std::move(options)) {}

    std::shared_ptr<DynamicStore> makeDynamicStore() override;
    std::shared_ptr<DynamicStore> makeDynamicStore(const std::shared_ptr<DynamicStoreContext>& context) override;

    const std::string name;

private:
    std::optional<platform::DynamicStore::Options> options_;
};

} // namespace dynamicstore
