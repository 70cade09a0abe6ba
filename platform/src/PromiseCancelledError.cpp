/*
 * Tells cancellation from other failures by rethrowing the stored exception and asking it, if it
 * is a CancellableError; a null pointer or another type counts as not cancelled.
 */
#include "platform/PromiseCancelledError.h"

namespace platform {

const char* PromiseCancelledError::what() const noexcept { return "The operation was cancelled."; }

bool isCancelled(const std::exception_ptr& error) {
    if (!error) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const CancellableError& cancellable) {
        return cancellable.isCancelled();
    } catch (...) {
        return false;
    }
}

} // namespace platform
