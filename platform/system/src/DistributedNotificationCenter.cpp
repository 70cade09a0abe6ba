/*
 * Passes named notifications between processes of one user over local sockets. Each centre that
 * has observers listens on its own socket in a shared private folder, and post sends the name and
 * object to every socket found there. An incoming message is checked, matched against the
 * observers and run on their queues. The observers live in a shared State with its own mutex,
 * apart from the mutex that guards the listener, so handlers and tokens can outlive the centre.
 */
#include "platform/system/DistributedNotificationCenter.h"

#include "platform/storage/Folders.h"
#include "platform/ipc/LocalSocketRequest.h"
#include "platform/base/PlatformLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <vector>

namespace platform {

namespace {
constexpr const char* socketSuffix = ".sock";

// lstat does not follow links, so a symbolic link to a folder fails. The mask refuses all rights
// of group and others: mode 0700 passes, 0750 leaves 0050 and fails.
bool isPrivateFolder(const std::filesystem::path& folder) {
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & 0077) == 0;
}

bool ensurePrivateFolder(const std::filesystem::path& folder) {
    if (!Folders::ensure(folder.parent_path(), 0700) || !Folders::ensure(folder, 0700)) return false;
    // Checked after ensure, as this test also covers the owner and the kind of file.
    if (!isPrivateFolder(folder)) {
        PlatformLog::error("[DistributedNotificationCenter] " + folder.string() + " is not private to this user");
        return false;
    }
    return true;
}
} // namespace

DistributedNotificationCenter& DistributedNotificationCenter::defaultCenter() {
    // Never deleted, so it stays usable while other static objects are destroyed at exit; its
    // destructor does not run.
    static auto* center = new DistributedNotificationCenter(Folders::runtime() / "notify");
    return *center;
}

DistributedNotificationCenter::DistributedNotificationCenter(std::filesystem::path folder)
    : folder_(std::move(folder)), state_(std::make_shared<State>()) {}

DistributedNotificationCenter::~DistributedNotificationCenter() {
    std::lock_guard lock(listenerMutex_);
    if (listener_) listener_->invalidate();
}

// Opens the socket at the first observer and does nothing on later calls. A failure throws before
// listener_ is set, so a later call tries again.
void DistributedNotificationCenter::startListening() {
    std::lock_guard lock(listenerMutex_);
    if (listener_) return;
    if (!ensurePrivateFolder(folder_)) {
        throw IpcException(IpcError::bindFailed, "the notification folder is not private");
    }
    // One socket per centre: the process id and a counter, so two centres never collide.
    static std::atomic<unsigned> counter{0};
    auto listener = IpcListener::make(folder_ / (std::to_string(::getpid()) + "-" + std::to_string(counter++) + socketSuffix));
    // The handlers hold the state weakly: messages that arrive after the centre is gone are
    // dropped.
    std::weak_ptr<State> weakState = state_;
    const uid_t me = ::getuid();
    listener->setAcceptHandler([weakState, me](const IpcConnectionPtr& connection) {
        auto peer = connection->peerCredentials();
        // Only processes of the same user are accepted; a peer whose credentials cannot be read is
        // refused too.
        if (!peer || peer->uid != me) return false;
        connection->setMessageHandler([weakState](const std::string& method, const nlohmann::json& params,
                                                  const IpcConnection::Reply&) {
            auto state = weakState.lock();
            if (!state || method != "post") return;
            auto name = params.find("name");
            auto object = params.find("object");
            if (name == params.end() || !name->is_string() || object == params.end() || !object->is_string()) return;
            if (name->get_ref<const std::string&>().size() > maxNameLength ||
                object->get_ref<const std::string&>().size() > maxNameLength) {
                return;
            }
            deliver(state, name->get<std::string>(), object->get<std::string>());
        });
        // Both the connection and the listener are resumed only once their handlers are set.
        connection->resume();
        return true;
    });
    listener->resume();
    listener_ = std::move(listener);
}

void DistributedNotificationCenter::deliver(const std::shared_ptr<State>& state, const std::string& name,
                                            const std::string& object) {
    // Matches are copied under the lock and queued after it is released. A block already queued
    // may therefore still run after its observer is removed.
    std::vector<Observer> matching;
    {
        std::lock_guard lock(state->mutex);
        for (const auto& [id, observer] : state->observers) {
            // An observer without an object gets the name from every sender; one with an object
            // needs an exact match.
            if (observer.name == name && (!observer.object || *observer.object == object)) {
                matching.push_back(observer);
            }
        }
    }
    for (auto& observer : matching) {
        auto queue = observer.queue ? observer.queue : DispatchQueue::main();
        queue->async([block = observer.block, name, object] { block(name, object); });
    }
}

ObserverToken DistributedNotificationCenter::addObserver(const std::string& name, std::optional<std::string> object,
                                                         QueuePtr queue, Block block) {
    // Comes first, so that when it throws no observer is left registered without a token.
    startListening();
    std::uint64_t id;
    {
        std::lock_guard lock(state_->mutex);
        id = state_->nextId++;
        state_->observers.emplace(id, Observer{name, std::move(object), std::move(queue), std::move(block)});
    }
    std::weak_ptr<State> weakState = state_;
    // The token's action removes the observer by id, and does nothing if the state is already
    // gone.
    return ObserverToken([weakState, id] {
        if (auto state = weakState.lock()) {
            std::lock_guard lock(state->mutex);
            state->observers.erase(id);
        }
    });
}

// Returns the number of sockets that took the message, not of observers; this process's own
// listening centre counts as well. An overlong name or object, or a folder that is missing or not
// private, gives 0.
std::size_t DistributedNotificationCenter::post(const std::string& name, const std::string& object) {
    if (name.size() > maxNameLength || object.size() > maxNameLength || !isPrivateFolder(folder_)) return 0;
    std::size_t delivered = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
        const auto& path = entry.path();
        if (path.extension() != socketSuffix || !entry.is_socket(ec)) continue;
        auto outcome = LocalSocketRequest::send(path, "post", {{"name", name}, {"object", object}}, postTimeout,
                                                ::getuid());
        // Other outcomes leave the socket file in place, since its owner may still be running.
        if (outcome == LocalSocketRequest::Outcome::sent) {
            ++delivered;
        } else if (outcome == LocalSocketRequest::Outcome::noListener) {
            // Left by a process that ended without cleaning up; the folder is ours alone.
            std::filesystem::remove(path, ec);
        }
    }
    return delivered;
}

} // namespace platform
