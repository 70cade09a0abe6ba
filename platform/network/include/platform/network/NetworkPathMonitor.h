#pragma once

#include "platform/concurrency/DispatchQueue.h"
#include "platform/network/LinkClassifier.h"
#include "platform/network/NetlinkRouteWatcher.h"
#include "platform/network/NetworkSnapshot.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Stands where the network path monitor (NWPathMonitor) stood. A path is usable
// ("satisfied") when some link is up and running with a global-scope address; those links
// are its available interfaces, each with its kind. Every change of links, addresses or
// routes re-reads the kernel's state, and the handler hears the path on the queue only
// when it differs from the last one delivered (the first path always).
class NetworkPathMonitor : public std::enable_shared_from_this<NetworkPathMonitor> {
public:
    struct Interface {
        std::string name;
        LinkClassifier::Kind kind = LinkClassifier::Kind::none;
        bool operator==(const Interface&) const = default;
    };
    struct Path {
        bool satisfied = false;  // unsatisfied always means "no network available"
        std::vector<Interface> availableInterfaces;
        // "satisfied (wlan0: wifi, eth0: wired)" or "unsatisfied (no network available)".
        std::string description() const;
        bool operator==(const Path&) const = default;
    };
    using Handler = std::function<void(const Path&)>;

    static std::shared_ptr<NetworkPathMonitor> make(QueuePtr queue, LinkClassifier classifier = LinkClassifier(LinkClassifier::wiredNamesFromEnvironment()),
                                                    NetlinkSocketFactory factory = defaultNetlinkSocketFactory());
    ~NetworkPathMonitor();

    // False when the rtnetlink socket cannot be opened (or it already runs).
    bool start(Handler handler);
    void cancel();

    std::uint64_t wakeCount() const { return watcher_.wakeCount(); }

    static Path path(const NetworkSnapshot& snapshot, const LinkClassifier& classifier);

private:
    NetworkPathMonitor(QueuePtr queue, LinkClassifier classifier, NetlinkSocketFactory factory)
        : queue_(std::move(queue)), classifier_(std::move(classifier)), factory_(factory), watcher_(factory) {}
    void refresh();

    QueuePtr queue_;
    LinkClassifier classifier_;
    NetlinkSocketFactory factory_;
    NetlinkRouteWatcher watcher_;
    std::mutex mutex_;
    Handler handler_;
    std::optional<Path> last_;
};

} // namespace platform
