/*
 * Keeps what a provider is told about its tunnel behind one mutex, so that it can be set on one
 * thread and read on another.
 */
#include "platform/tunnels/NEPacketTunnelProvider.h"

namespace platform {

std::shared_ptr<const NETunnelProviderProtocol> NEPacketTunnelProvider::protocolConfiguration() const {
    // The returned pointer shares ownership, so a caller's configuration stays valid after a new
    // one is set.
    std::lock_guard lock(mutex_);
    return protocol_;
}

void NEPacketTunnelProvider::setProtocolConfiguration(std::shared_ptr<const NETunnelProviderProtocol> protocol) {
    std::lock_guard lock(mutex_);
    protocol_ = std::move(protocol);
}

std::optional<NETunnelSlots::Slot> NEPacketTunnelProvider::tunnelSlot() const {
    std::lock_guard lock(mutex_);
    return slot_;
}

void NEPacketTunnelProvider::setTunnelSlot(std::optional<NETunnelSlots::Slot> slot) {
    std::lock_guard lock(mutex_);
    slot_ = slot;
}

std::optional<uid_t> NEPacketTunnelProvider::tunnelOwner() const {
    std::lock_guard lock(mutex_);
    return owner_;
}

void NEPacketTunnelProvider::setTunnelOwner(std::optional<uid_t> owner) {
    std::lock_guard lock(mutex_);
    owner_ = owner;
}

void NEPacketTunnelProvider::setCancelHandler(CancelHandler handler) {
    std::lock_guard lock(mutex_);
    cancelHandler_ = std::move(handler);
}

void NEPacketTunnelProvider::cancelTunnelWithError(std::exception_ptr error) {
    CancelHandler handler;
    {
        std::lock_guard lock(mutex_);
        // Copied so that it runs unlocked: a handler may call the accessors above, which take this
        // mutex. With no handler set, cancelling does nothing.
        handler = cancelHandler_;
    }
    if (handler) handler(error);
}

} // namespace platform
