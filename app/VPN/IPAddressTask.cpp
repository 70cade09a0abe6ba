#include "VPN/IPAddressTask.h"

#include "Core/LocalizedString.h"
#include "VPN/VPNDriverProtocol.h"
#include "Core/Logger/VPNWrapper.h"

namespace velmora {

namespace {
constexpr int runsPerLookup = 3;
constexpr platform::Duration noDelay{0};
} // namespace

std::shared_ptr<IPAddressTask> IPAddressTask::make(std::shared_ptr<IPAddressProvider> ipProvider,
                                                   clientapi::ServerProtocol serverProtocol, Completion completion) {
    return std::shared_ptr<IPAddressTask>(new IPAddressTask(std::move(ipProvider), serverProtocol, std::move(completion)));
}

void IPAddressTask::start() {
    auto self = shared_from_this();
    auto provider = ipProvider_;
    attemptWithRetry<std::string>(runsPerLookup, noDelay, [provider] { return provider->publicIP(); })
        .recover(platform::DispatchQueue::main(), platform::CatchPolicy::allErrors, [](std::exception_ptr error) {
            VPNWrapper::debug("[VPN][IPInsightsTask] Failed to retrieve public IP with error: " + failureDescription(error));
            return localizedString("unavailable");
        })
        // The internal lookup always follows the public one, retries included.
        .then([self, provider](std::string publicIp) {
            auto protocol = self->serverProtocol_;
            return attemptWithRetry<std::string>(runsPerLookup, noDelay,
                                                 [provider, protocol] { return provider->internalIP(protocol); })
                .map([publicIp](std::string internalIp) {
                    return std::make_pair(publicIp, std::optional<std::string>(std::move(internalIp)));
                })
                .recover(platform::DispatchQueue::main(), platform::CatchPolicy::allErrors,
                         [publicIp](std::exception_ptr error) {
                    VPNWrapper::debug("[VPN][IPInsightsTask] Failed to retrieve internal IP with error: " +
                                      failureDescription(error));
                    return std::make_pair(publicIp, std::optional<std::string>());
                });
        })
        .done([weak = std::weak_ptr<IPAddressTask>(self)](std::pair<std::string, std::optional<std::string>> addresses) {
            auto task = weak.lock();
            if (!task || task->canceled_) return;
            if (task->completion_) task->completion_(addresses.first, addresses.second);
        });
}

} // namespace velmora
