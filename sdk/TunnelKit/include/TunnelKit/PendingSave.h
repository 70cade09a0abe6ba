#pragma once

#include <exception>
#include <functional>
#include <mutex>

namespace tunnelkit {

// The durable end of a profile save: the store counts a save at once and writes the file
// afterwards, so a tunnel may start meanwhile; a connect reports only once it is stored.
class PendingSave {
public:
    // The save's outcome; the first call counts.
    void settle(std::exception_ptr error);
    // Runs next with the save's outcome: at once when it is in, else when it comes.
    void then(std::function<void(std::exception_ptr)> next);

private:
    std::mutex mutex_;
    bool settled_ = false;
    std::exception_ptr error_;
    std::function<void(std::exception_ptr)> next_;
};

} // namespace tunnelkit
