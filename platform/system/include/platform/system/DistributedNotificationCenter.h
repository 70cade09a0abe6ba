#pragma once

#include "platform/concurrency/DispatchQueue.h"
#include "platform/ipc/IpcListener.h"
#include "platform/concurrency/NotificationCenter.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

// Notifications between the processes of one user (stands where the distributed
// notification centre stood): each observing process listens on a socket of its own in
// a private runtime folder, and a post writes the name and object to every socket there
// whose listener runs as the same user. Observers see only the names they asked for and,
// when they name one, only that object. Delivery is best effort, as on the platform it
// replaces: a process that does not take the message within the time limit misses it.
class DistributedNotificationCenter {
public:
    using Block = std::function<void(const std::string& name, const std::string& object)>;

    static constexpr std::chrono::milliseconds postTimeout{500};
    static constexpr std::size_t maxNameLength = 256;

    // Over the runtime folder's "notify".
    static DistributedNotificationCenter& defaultCenter();
    explicit DistributedNotificationCenter(std::filesystem::path folder);
    ~DistributedNotificationCenter();
    DistributedNotificationCenter(const DistributedNotificationCenter&) = delete;
    DistributedNotificationCenter& operator=(const DistributedNotificationCenter&) = delete;

    // The block runs on the queue (the main queue when null). Throws IpcException when the
    // process's socket cannot be made.
    [[nodiscard]] ObserverToken addObserver(const std::string& name, std::optional<std::string> object, QueuePtr queue,
                                            Block block);
    // Returns how many processes took the notification.
    std::size_t post(const std::string& name, const std::string& object);

    const std::filesystem::path& folder() const { return folder_; }

private:
    struct Observer {
        std::string name;
        std::optional<std::string> object;
        QueuePtr queue;
        Block block;
    };
    struct State {
        std::mutex mutex;
        std::map<std::uint64_t, Observer> observers;
        std::uint64_t nextId = 1;
    };

    void startListening();
    static void deliver(const std::shared_ptr<State>& state, const std::string& name, const std::string& object);

    std::filesystem::path folder_;
    std::shared_ptr<State> state_;
    std::mutex listenerMutex_;
    std::shared_ptr<IpcListener> listener_;
};

} // namespace platform
