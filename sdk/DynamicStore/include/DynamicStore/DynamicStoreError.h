#pragma once

#include <platform/network/DynamicStoreError.h>

#include <stdexcept>

namespace dynamicstore {

// The one error of the module: which operation failed, and the store's own description.
class DynamicStoreError : public std::runtime_error {
public:
    enum class Action { makeDynamicStore, getValue, setValue, removeValue, setNotificationKeys, setDispatchQueue };

    DynamicStoreError(Action action, platform::DynamicStoreError underlying)
        : std::runtime_error(underlying.what()), failedAction(action), underlyingError(std::move(underlying)) {}

    Action failedAction;
    platform::DynamicStoreError underlyingError;
};

} // namespace dynamicstore
