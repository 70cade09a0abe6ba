#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace platform {

// Watches one file in a folder with inotify and calls a handler on its own thread each
// time the file is replaced, written or removed. Files that are replaced by rename
// are watched through their folder, so the watch survives every replacement.
class DynamicStoreWatcher {
public:
    // Throws DynamicStoreError (storeUnavailable) when the folder cannot be watched.
    DynamicStoreWatcher(const std::filesystem::path& file, std::function<void()> handler);
    ~DynamicStoreWatcher();
    DynamicStoreWatcher(const DynamicStoreWatcher&) = delete;
    DynamicStoreWatcher& operator=(const DynamicStoreWatcher&) = delete;

private:
    void loop();

    std::string fileName_;
    std::function<void()> handler_;
    int inotifyFd_ = -1;
    int stopFd_ = -1;
    std::thread thread_;
};

} // namespace platform
