#pragma once

#include "DynamicStore/DynamicStore.h"
#include "DynamicStore/DynamicStoreContext.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dynamicstore {

class DynamicStoreNotifierInterface {
public:
    using StartHandler = std::function<void(const std::shared_ptr<DynamicStore>&)>;

    virtual ~DynamicStoreNotifierInterface() = default;
    // The owner sets its delegate here before starting.
    virtual std::shared_ptr<DynamicStoreContext> context() const = 0;
    // Sets the store up (once) and calls the handler with it before returning; throws DynamicStoreError.
    virtual void start(const std::vector<std::string>& keys, const std::vector<std::string>& patterns,
                       const StartHandler& handler) = 0;
    // Tries the set-up again one second from now, and every second after that until it works.
    virtual void retryStart(const std::vector<std::string>& keys, const std::vector<std::string>& patterns) = 0;
};

} // namespace dynamicstore
