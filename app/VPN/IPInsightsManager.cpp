#include "VPN/IPInsightsManager.h"

#include "ClientAPISDK/IPInsight.h"

namespace velmora {

IPInsightsManager::Error::Error(Exception kind)
    : platform::CodedError("IPInsightsManager.Exception", static_cast<long>(kind),
                           kind == Exception::failedToRetrieveIPAddress
                               ? "IPInsightsManager.Exception.failedToRetrieveIPAddress"
                               : "IPInsightsManager.Exception.ipAddressIsNotProtected"),
      kind_(kind) {}

platform::Promise<std::string> IPInsightsManager::publicIP() {
    auto [promise, seal] = platform::Promise<std::string>::pending();
    ipManager_->ipInsights<clientapi::IPInsight>(
        std::nullopt,
        [seal = seal](std::optional<clientapi::Response<clientapi::IPInsight>> response) {
            const clientapi::IPInsight* insight = response && response->data ? &*response->data : nullptr;
            if (!insight || !insight->ip) {
                seal.reject(Error(Exception::failedToRetrieveIPAddress));
            } else if (!insight->isProtected.value_or(false)) {
                seal.reject(Error(Exception::ipAddressIsNotProtected));
            } else {
                seal.fulfill(*insight->ip);
            }
        },
        [seal = seal](clientapi::Error error) { seal.reject(error); });
    return promise;
}

platform::Promise<std::string> IPInsightsManager::internalIP(clientapi::ServerProtocol serverProtocol) {
    return IPHelper::internalIP(serverProtocol, helperOptions_);
}

} // namespace velmora
