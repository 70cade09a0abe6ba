#pragma once

#include <exception>

namespace platform {

// An error type that may stand for a cancellation (an HTTP client's "cancelled" code, say).
// Error types of other domains derive from it so that promise chains can tell a
// cancellation from a failure.
class CancellableError {
public:
    virtual ~CancellableError() = default;
    virtual bool isCancelled() const = 0;
};

// The error that rejects a promise whose work was cancelled.
class PromiseCancelledError : public std::exception, public CancellableError {
public:
    const char* what() const noexcept override;
    bool isCancelled() const override { return true; }
};

// True when the error is a PromiseCancelledError or a CancellableError that reports a
// cancellation; false for every other error and for no error.
bool isCancelled(const std::exception_ptr& error);

} // namespace platform
