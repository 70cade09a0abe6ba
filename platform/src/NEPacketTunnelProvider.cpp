/*
 * Keeps a tunnel's configuration and cancel handler under one mutex, so different threads can set
 * and read them; cancelling passes the error to the handler set last, if there is one.
 */
#include "platform/NEPacketTunnelProvider.h"

namespace platform {

std::shared_ptr<const NETunnelProviderProtocol> NEPacketTunnelProvider::protocolConfiguration() const {
    std::lock_guard lock(mutex_);
    return protocol_;
}

void NEPacketTunnelProvider::setProtocolConfiguration(std::shared_ptr<const NETunnelProviderProtocol> protocol) {
    std::lock_guard lock(mutex_);
    protocol_ = std::move(protocol);
}

void NEPacketTunnelProvider::setCancelHandler(CancelHandler handler) {
    std::lock_guard lock(mutex_);
    cancelHandler_ = std::move(handler);
}

void NEPacketTunnelProvider::cancelTunnelWithError(std::exception_ptr error) {
    // Copied under the lock but called after its release, so the handler may use the setters here.
    CancelHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = cancelHandler_;
    }
    if (handler) handler(error);
}

} // namespace platform
