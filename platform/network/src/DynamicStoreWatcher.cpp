/*
 * Calls a handler on its own thread when a given file may have been written, replaced or removed.
 * It watches the folder, because a rename puts a new file under the name and a watch on the old
 * file would not follow it. The destructor signals an eventfd and joins the thread, so the handler
 * must not destroy the watcher.
 */
#include "DynamicStoreWatcher.h"

#include "platform/network/DynamicStoreError.h"
#include "platform/base/SignalStack.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace platform {

DynamicStoreWatcher::DynamicStoreWatcher(const std::filesystem::path& file, std::function<void()> handler)
    : fileName_(file.filename().string()), handler_(std::move(handler)) {
    inotifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd_ < 0) {
        int err = errno;
        throw DynamicStoreError(DynamicStoreStatus::storeUnavailable,
                                std::string("Cannot watch the dynamic store: ") + std::strerror(err), err);
    }
    if (::inotify_add_watch(inotifyFd_, file.parent_path().c_str(),
                            IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_CREATE) < 0) {
        int err = errno;
        ::close(inotifyFd_);
        throw DynamicStoreError(DynamicStoreStatus::storeUnavailable,
                                "Cannot watch " + file.parent_path().string() + ": " + std::strerror(err), err);
    }
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0) {
        int err = errno;
        ::close(inotifyFd_);
        throw DynamicStoreError(DynamicStoreStatus::storeUnavailable,
                                std::string("Cannot watch the dynamic store: ") + std::strerror(err), err);
    }
    // Started last, so loop finds both descriptors ready.
    thread_ = platform::SignalStack::thread([this] { loop(); });
}

DynamicStoreWatcher::~DynamicStoreWatcher() {
    uint64_t one = 1;
    // The count is never read back, so a thread busy in the handler still finds the stop at its
    // next poll.
    [[maybe_unused]] auto written = ::write(stopFd_, &one, sizeof one);
    if (thread_.joinable()) {
        thread_.join();
    }
    ::close(stopFd_);
    ::close(inotifyFd_);
}

void DynamicStoreWatcher::loop() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        bool relevant = false;
        // Reads until the queue is empty, so a burst of events gives one handler call.
        for (;;) {
            ssize_t length = ::read(inotifyFd_, buffer, sizeof buffer);
            if (length <= 0) {
                break;
            }
            for (char* p = buffer; p < buffer + length;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                // An overflow means that events were lost, so it counts as a change. Other names,
                // such as the store's ".lock" file, are ignored.
                if ((event->mask & IN_Q_OVERFLOW) != 0 ||
                    (event->len > 0 && fileName_ == event->name)) {
                    relevant = true;
                }
                // len includes the NUL padding after the name, so this step lands on the next
                // event.
                p += sizeof(inotify_event) + event->len;
            }
        }
        if (relevant) {
            handler_();
        }
    }
}

} // namespace platform
