/*
 * Leases numbered slots from a fixed-size table and frees a slot when its lease ends. The table
 * and its mutex sit in a pool that the lease's deleter also holds, so a lease may outlive the
 * object that gave it out.
 */
#include "platform/tunnels/NETunnelSlots.h"

#include <charconv>

namespace platform {

NETunnelSlots& NETunnelSlots::shared() {
    static auto* slots = new NETunnelSlots();  // lives until the program ends
    return *slots;
}

NETunnelSlots::NETunnelSlots(unsigned capacity) : pool_(std::make_shared<Pool>()) {
    pool_->taken.assign(capacity, false);
}

NETunnelSlots::Lease NETunnelSlots::acquire() {
    std::lock_guard lock(pool_->mutex);
    // The lowest free index wins: with 0 and 2 taken, the next lease gets 1. A full table yields a
    // null lease.
    for (unsigned index = 0; index < pool_->taken.size(); ++index) {
        if (pool_->taken[index]) continue;
        pool_->taken[index] = true;
        return Lease(new Slot{index}, [pool = pool_](const Slot* slot) {
            {
                std::lock_guard released(pool->mutex);
                pool->taken[slot->index] = false;
            }
            delete slot;
        });
    }
    return nullptr;
}

std::size_t NETunnelSlots::inUse() const {
    std::lock_guard lock(pool_->mutex);
    std::size_t count = 0;
    for (bool taken : pool_->taken) count += taken ? 1 : 0;
    return count;
}

unsigned NETunnelSlots::capacity() const {
    std::lock_guard lock(pool_->mutex);
    return static_cast<unsigned>(pool_->taken.size());
}

std::optional<NETunnelSlots::Slot> NETunnelSlots::parse(const std::string& text) {
    unsigned index = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, index);
    // The number must fill the whole text, so "7x" is refused; whether the slot is taken is not
    // checked here.
    if (text.empty() || error != std::errc() || stop != end || index >= defaultCapacity) return std::nullopt;
    return Slot{index};
}

} // namespace platform
