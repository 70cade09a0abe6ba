/*
 * Turns kernel network state into a path, meaning whether the machine is connected and through
 * which links, and delivers it on a queue when it differs from the last one. Starting the monitor
 * and each watcher wake lead to the same refresh, which takes a new snapshot instead of
 * interpreting the change. One mutex guards the handler and the last path.
 */
#include "platform/network/NetworkPathMonitor.h"

#include "platform/base/PlatformLog.h"

#include <linux/if_arp.h>

namespace platform {

namespace {
const char* kindText(LinkClassifier::Kind kind) {
    switch (kind) {
    case LinkClassifier::Kind::wifi: return "wifi";
    case LinkClassifier::Kind::wired: return "wired";
    case LinkClassifier::Kind::none: return "other";
    }
    return "other";
}
} // namespace

std::string NetworkPathMonitor::Path::description() const {
    if (!satisfied) return "unsatisfied (no network available)";
    // Two links read as "satisfied (eth0: wired, wlan0: wifi)".
    std::string text = "satisfied (";
    for (size_t i = 0; i < availableInterfaces.size(); ++i) {
        if (i) text += ", ";
        text += availableInterfaces[i].name + ": " + kindText(availableInterfaces[i].kind);
    }
    return text + ")";
}

std::shared_ptr<NetworkPathMonitor> NetworkPathMonitor::make(QueuePtr queue, LinkClassifier classifier,
                                                             NetlinkSocketFactory factory) {
    return std::shared_ptr<NetworkPathMonitor>(new NetworkPathMonitor(std::move(queue), std::move(classifier), std::move(factory)));
}

NetworkPathMonitor::~NetworkPathMonitor() { watcher_.stop(); }

// A link counts when it is running, is not loopback and has a global address. Its kind does not
// matter: a tunnel classified as none still satisfies the path and is shown as "other".
NetworkPathMonitor::Path NetworkPathMonitor::path(const NetworkSnapshot& snapshot, const LinkClassifier& classifier) {
    Path path;
    for (const auto& link : snapshot.links) {
        if (link.type == ARPHRD_LOOPBACK || !link.running || !snapshot.hasGlobalAddress(link.index)) continue;
        path.availableInterfaces.push_back({link.name, classifier.classify(link.name, link.type)});
    }
    path.satisfied = !path.availableInterfaces.empty();
    return path;
}

bool NetworkPathMonitor::start(Handler handler) {
    if (watcher_.isRunning()) return false;
    {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
        // Forgetting the last path makes a restart deliver its first reading even when nothing
        // changed in between.
        last_.reset();
    }
    // The watcher holds only a weak reference; a strong one would keep the monitor alive through
    // its own member.
    std::weak_ptr<NetworkPathMonitor> weak = weak_from_this();
    try {
        watcher_.start([weak] {
            if (auto self = weak.lock()) self->refresh();
        });
    } catch (const std::exception& e) {
        PlatformLog::error(std::string("[NetworkPathMonitor] Cannot watch the network: ") + e.what());
        return false;
    }
    // The first path is the state at start; the watcher only tells of later changes.
    refresh();
    return true;
}

// The watcher is stopped before the lock is taken: its thread may be waiting for mutex_ in
// refresh(), and joining it with the lock held would deadlock.
void NetworkPathMonitor::cancel() {
    watcher_.stop();
    std::lock_guard lock(mutex_);
    handler_ = nullptr;
}

void NetworkPathMonitor::refresh() {
    // One reading at a time, so that an older reading is never delivered after a newer one.
    std::lock_guard lock(mutex_);
    Path current;
    try {
        current = path(NetworkSnapshot::read(factory_), classifier_);
    } catch (const std::exception& e) {
        PlatformLog::error(std::string("[NetworkPathMonitor] Cannot read the network state: ") + e.what());
        return;
    }
    if (!handler_ || (last_ && *last_ == current)) return;
    last_ = current;
    // The block owns copies of handler and path, so one queued before cancel() can still run after
    // it.
    queue_->async([handler = handler_, current] { handler(current); });
}

} // namespace platform
