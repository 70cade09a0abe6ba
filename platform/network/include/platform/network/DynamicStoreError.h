#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// What went wrong with a dynamic-store call. A key that is not in the store is not an
// error for reads (they return nothing); `noKey` only names the case for callers that
// want to report it themselves.
enum class DynamicStoreStatus {
    noKey,            // the key is not in the store
    invalidArgument,  // an empty key, a value that is not a property list, a pattern that does not compile
    accessDenied,     // the caller may not write this key, or the file system refused
    storeUnavailable, // the store's folder or file cannot be reached or watched
    damagedStore,     // the store file cannot be read as a store, or is not trustworthy
};

class DynamicStoreError : public std::runtime_error {
public:
    DynamicStoreError(DynamicStoreStatus status, const std::string& message, int systemError = 0)
        : std::runtime_error(message), status_(status), systemError_(systemError) {}

    DynamicStoreStatus status() const { return status_; }
    // The errno value behind the failure, 0 when there is none.
    int systemError() const { return systemError_; }

private:
    DynamicStoreStatus status_;
    int systemError_;
};

} // namespace platform
