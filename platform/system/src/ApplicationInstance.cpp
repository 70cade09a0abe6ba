/*
 * Keeps one running copy of an application per user and lets later copies hand their work to it.
 * claim takes an exclusive lock on a file in the runtime folder and then listens on a socket
 * beside it: the lock decides who the running copy is, the socket carries the messages. Another
 * process probes that socket with "ping" (isRunning) or passes URLs with "open" (handOver), and
 * the listener moves what "open" brings to the main queue. Both paths derive from the identifier
 * alone, so the two sides need nothing else in common.
 */
#include "platform/system/ApplicationInstance.h"

#include "platform/concurrency/DispatchQueue.h"
#include "platform/storage/Folders.h"
#include "platform/ipc/LocalSocketRequest.h"
#include "platform/base/PlatformLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

namespace platform {

namespace {
// The runtime folder, made when missing; refused unless it is ours and closed to others,
// since a folder someone else controls could hold a socket posing as the application.
bool privateRuntimeFolder(const std::filesystem::path& folder) {
    if (!Folders::ensure(folder, 0700)) return false;
    struct stat info {};
    // lstat does not follow links, so a symbolic link in the folder's place fails the directory
    // test instead of being judged by its target.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    // Any permission bit for group or others is enough to refuse: 0700 passes, 0750 does not.
    if (info.st_uid != ::getuid() || (info.st_mode & 0077) != 0) {
        PlatformLog::error("[ApplicationInstance] The runtime folder " + folder.string() +
                           " is not private to this user; refusing it");
        return false;
    }
    return true;
}

// One bad entry refuses the whole message, so a list is never half taken. An empty array is valid:
// the "open" handler reads it as a request to reopen.
std::optional<std::vector<std::string>> urlList(const nlohmann::json& params) {
    auto it = params.find("urls");
    if (it == params.end() || !it->is_array() || it->size() > ApplicationInstance::maxURLs) return std::nullopt;
    std::vector<std::string> urls;
    for (const auto& url : *it) {
        if (!url.is_string() || url.get_ref<const std::string&>().size() > ApplicationInstance::maxURLLength) {
            return std::nullopt;
        }
        urls.push_back(url.get<std::string>());
    }
    return urls;
}
} // namespace

namespace {
// A short, stable name for an identifier: socket paths are limited to 107 bytes, and the
// runtime folder may already be deep (a test's home). FNV-1a over the identifier.
std::string shortName(const std::string& bundleIdentifier) {
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : bundleIdentifier) {
        hash = (hash ^ c) * 16777619u;
    }
    char text[16];
    // The name is 12 characters, "app-" and eight hexadecimal digits. Both processes compute it,
    // so a change here would keep a new copy from finding one already running.
    std::snprintf(text, sizeof(text), "app-%08x", hash);
    return text;
}
} // namespace

std::filesystem::path ApplicationInstance::socketPath(const std::string& bundleIdentifier) {
    return Folders::runtime() / (shortName(bundleIdentifier) + ".sock");
}

std::filesystem::path ApplicationInstance::lockPath(const std::string& bundleIdentifier) {
    return Folders::runtime() / (shortName(bundleIdentifier) + ".lock");
}

ApplicationInstance::ApplicationInstance(int lockFd, std::shared_ptr<IpcListener> listener)
    : lockFd_(lockFd), listener_(std::move(listener)) {}

ApplicationInstance::~ApplicationInstance() {
    // The listener goes before the lock: the other way round, a new copy could gain the lock while
    // this one still held the socket.
    if (listener_) listener_->invalidate();
    if (lockFd_ >= 0) ::close(lockFd_);
}

// The returned object holds the claim, which ends with its last reference. Null covers every
// failure alike: an unfit folder, a lock file that cannot be opened, a lock already held, or a
// socket that cannot listen.
std::shared_ptr<ApplicationInstance> ApplicationInstance::claim(const std::string& bundleIdentifier, Handlers handlers) {
    if (!privateRuntimeFolder(Folders::runtime())) return nullptr;
    // O_CLOEXEC keeps programs started from here from inheriting the descriptor, and the lock with
    // it. O_NOFOLLOW refuses a symbolic link at the lock's path.
    int lockFd = ::open(lockPath(bundleIdentifier).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0) return nullptr;
    // The kernel drops the lock when the process ends, even by a crash, so a lock file left on
    // disk does not stop the next start.
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        ::close(lockFd);
        return nullptr;
    }
    auto listener = IpcListener::make(socketPath(bundleIdentifier));
    // Shared ownership, because a block queued on the main queue may run after the connection that
    // brought it, or the listener, is gone.
    auto shared = std::make_shared<Handlers>(std::move(handlers));
    const uid_t me = ::getuid();
    listener->setAcceptHandler([shared, me](const IpcConnectionPtr& connection) {
        auto peer = connection->peerCredentials();
        if (!peer || peer->uid != me) {
            PlatformLog::error("[ApplicationInstance] Refused a connection of uid " +
                               (peer ? std::to_string(peer->uid) : std::string("unknown")));
            return false;
        }
        connection->setMessageHandler([shared](const std::string& method, const nlohmann::json& params,
                                               IpcConnection::Reply reply) {
            if (method == "ping") {
                if (reply) reply(nlohmann::json::object());
                return;
            }
            if (method == "open") {
                auto urls = urlList(params);
                if (!urls) {
                    if (reply) reply(nlohmann::json{{"error", "malformed"}});
                    return;
                }
                // The reply below does not wait for this block: it tells the sender that the
                // request was accepted, not that the URLs were opened.
                DispatchQueue::main()->async([shared, urls = *urls] {
                    if (urls.empty()) {
                        if (shared->reopen) shared->reopen();
                    } else if (shared->openURLs) {
                        shared->openURLs(urls);
                    }
                });
                if (reply) reply(nlohmann::json::object());
                return;
            }
            if (reply) reply(nlohmann::json{{"error", "unknown method"}});
        });
        connection->resume();
        return true;
    });
    try {
        // Listening begins only with the lock held, so a second copy has already left claim before
        // it could touch the running copy's socket.
        listener->resume();
    } catch (const IpcException& error) {
        PlatformLog::error(std::string("[ApplicationInstance] Could not listen: ") + error.what());
        ::close(lockFd);
        return nullptr;
    }
    return std::shared_ptr<ApplicationInstance>(new ApplicationInstance(lockFd, std::move(listener)));
}

// Judged by an answer, not by the lock: a copy that has claimed but does not listen yet, or
// answers too late, counts as not running.
bool ApplicationInstance::isRunning(const std::string& bundleIdentifier, std::chrono::milliseconds timeout) {
    return LocalSocketRequest::request(socketPath(bundleIdentifier), "ping", nlohmann::json::object(), timeout,
                                       ::getuid()) == LocalSocketRequest::Outcome::answered;
}

bool ApplicationInstance::handOver(const std::string& bundleIdentifier, const std::vector<std::string>& urls,
                                   std::chrono::milliseconds timeout) {
    // urlList refuses a list longer than maxURLs as a whole, so only the first maxURLs are sent.
    std::vector<std::string> sent(urls.begin(), urls.begin() + std::min(urls.size(), maxURLs));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The running copy may hold its lock but not listen yet: ask again for a short while.
    for (;;) {
        // Each round gets only what is left of the timeout, so tries and pauses together share one
        // limit. A timeout of zero returns false without a try.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        nlohmann::json reply;
        auto outcome = LocalSocketRequest::request(socketPath(bundleIdentifier), "open", {{"urls", sent}}, left,
                                                   ::getuid(), &reply);
        if (outcome == LocalSocketRequest::Outcome::answered) return !reply.contains("error");
        // Only a missing listener can mean a copy still starting; any other failure ends the
        // attempt at once.
        if (outcome != LocalSocketRequest::Outcome::noListener) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace platform
