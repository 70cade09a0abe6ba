#pragma once

#include "platform/ipc/IpcListener.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// One running copy of an application per user (stands where the workspace's running
// applications and the reopen and open-URLs events stood). The first start claims a lock
// file held for the life of the process and answers on a socket in the runtime folder; a
// later start hands its URLs, or a reopen, to it and ends. Only the same user's programs
// are answered (SO_PEERCRED).
class ApplicationInstance {
public:
    struct Handlers {
        // Both run on the main queue.
        std::function<void(const std::vector<std::string>& urls)> openURLs;
        std::function<void()> reopen;
    };

    static constexpr std::chrono::milliseconds defaultTimeout{2000};
    // What one hand-over may carry.
    static constexpr std::size_t maxURLs = 16;
    static constexpr std::size_t maxURLLength = 8192;

    static std::filesystem::path socketPath(const std::string& bundleIdentifier);
    static std::filesystem::path lockPath(const std::string& bundleIdentifier);

    // Becomes the running copy: null when another copy holds the lock.
    static std::shared_ptr<ApplicationInstance> claim(const std::string& bundleIdentifier, Handlers handlers);
    // Whether a running copy answers on its socket within the time given.
    static bool isRunning(const std::string& bundleIdentifier, std::chrono::milliseconds timeout = defaultTimeout);
    // Hands URLs (none: a reopen) to the running copy; true once it has taken them.
    static bool handOver(const std::string& bundleIdentifier, const std::vector<std::string>& urls,
                         std::chrono::milliseconds timeout = defaultTimeout);

    ~ApplicationInstance();
    ApplicationInstance(const ApplicationInstance&) = delete;
    ApplicationInstance& operator=(const ApplicationInstance&) = delete;

private:
    ApplicationInstance(int lockFd, std::shared_ptr<IpcListener> listener);

    int lockFd_;
    std::shared_ptr<IpcListener> listener_;
};

} // namespace platform
