/*
 * Joins a save's outcome with the one callback waiting for it, whichever comes first; a second
 * outcome is ignored.
 */
#include "TunnelKit/PendingSave.h"

namespace tunnelkit {

void PendingSave::settle(std::exception_ptr error) {
    std::function<void(std::exception_ptr)> next;
    {
        std::lock_guard lock(mutex_);
        if (settled_) return;
        settled_ = true;
        error_ = error;
        next = std::move(next_);
        next_ = nullptr;
    }
    // Called outside the lock, so the callback may use this object again.
    if (next) next(error);
}

void PendingSave::then(std::function<void(std::exception_ptr)> next) {
    std::exception_ptr error;
    {
        std::lock_guard lock(mutex_);
        if (!settled_) {
            next_ = std::move(next);
            return;
        }
        error = error_;
    }
    next(error);
}

} // namespace tunnelkit
