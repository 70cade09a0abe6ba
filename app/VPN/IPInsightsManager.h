#pragma once

#include "VPN/IPAddressProvider.h"
#include "VPN/IPHelper.h"

#include "ClientAPISDK/IPManager.h"
#include "platform/base/CodedError.h"

#include <memory>

namespace velmora {

// The addresses of a tunnel as the service and this machine see them: the public one
// from the service's IP-insights request (only when the service says the traffic is
// protected), the internal one from the tunnel's interface (IPHelper).
class IPInsightsManager final : public IPAddressProvider {
public:
    enum class Exception { failedToRetrieveIPAddress, ipAddressIsNotProtected };

    class Error : public platform::CodedError {
    public:
        explicit Error(Exception kind);
        Exception kind() const { return kind_; }

    private:
        Exception kind_;
    };

    explicit IPInsightsManager(std::shared_ptr<clientapi::IPManager> ipManager)
        : IPInsightsManager(std::move(ipManager), IPHelper::Options()) {}
    IPInsightsManager(std::shared_ptr<clientapi::IPManager> ipManager, IPHelper::Options helperOptions)
        : ipManager_(std::move(ipManager)), helperOptions_(std::move(helperOptions)) {}

    platform::Promise<std::string> publicIP() override;
    platform::Promise<std::string> internalIP(clientapi::ServerProtocol serverProtocol) override;

    const std::shared_ptr<clientapi::IPManager>& ipManager() const { return ipManager_; }

private:
    std::shared_ptr<clientapi::IPManager> ipManager_;
    IPHelper::Options helperOptions_;
};

} // namespace velmora
