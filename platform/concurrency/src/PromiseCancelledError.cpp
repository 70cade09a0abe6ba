/*
 * Tells cancellation from other failures: the error must be a CancellableError that also reports
 * itself as cancelled.
 */
#include "platform/concurrency/PromiseCancelledError.h"

#include "platform/base/ExceptionAs.h"

namespace platform {

const char* PromiseCancelledError::what() const noexcept { return "The operation was cancelled."; }

bool isCancelled(const std::exception_ptr& error) {
    const auto* cancellable = exceptionAs<CancellableError>(error);
    return cancellable && cancellable->isCancelled();
}

} // namespace platform
