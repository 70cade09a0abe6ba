#include "AlwaysOnVPNHelper/InterfaceNameMonitor.h"

namespace alwayson {

std::shared_ptr<InterfaceNameMonitor> InterfaceNameMonitor::make(platform::QueuePtr queue, Handler handler, Lookup lookup) {
    return std::shared_ptr<InterfaceNameMonitor>(new InterfaceNameMonitor(std::move(queue), std::move(handler), std::move(lookup)));
}

InterfaceNameMonitor::~InterfaceNameMonitor() { watcher_.stop(); }

void InterfaceNameMonitor::start() {
    std::weak_ptr<InterfaceNameMonitor> weak = weak_from_this();
    watcher_.start([weak] {
        if (auto self = weak.lock()) self->changed();
    });
    changed();
}

void InterfaceNameMonitor::stop() { watcher_.stop(); }

void InterfaceNameMonitor::addChangeListener(std::function<void()> listener) {
    std::lock_guard lock(listenersMutex_);
    listeners_.push_back(std::move(listener));
}

void InterfaceNameMonitor::changed() {
    {
        std::lock_guard lock(listenersMutex_);
        for (const auto& l : listeners_) l();
    }
    if (pending_.exchange(true)) return;
    std::weak_ptr<InterfaceNameMonitor> weak = weak_from_this();
    queue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->pending_ = false;
        self->handler_(self->lookup_());
    });
}

} // namespace alwayson
