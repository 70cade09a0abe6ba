#pragma once

#include "IKEv2NetworkSDK/IKEv2NetworkSDKLogger.h"
#include "TunnelKit/SDKContext.h"
#include "platform/concurrency/DispatchGroup.h"
#include "platform/concurrency/DispatchQueue.h"

#include <memory>

namespace ikev2 {

// The IKEv2 SDK's process-wide settings: the serial queue and group of the system VPN
// configuration operations, the logger, and the connect time-out (1 to 60 s, default 10).
class IKEv2NetworkSDKConfiguration {
public:
    static void setWithConnectionTimeoutInterval(unsigned seconds);
    static void setWithSerialQueue(platform::QueuePtr serialQueue, platform::DispatchGroup dispatchGroup);
    static void setWithLogger(std::shared_ptr<IKEv2NetworkSDKLogger> logger);
    static void setWithSerialQueue(platform::QueuePtr serialQueue, platform::DispatchGroup dispatchGroup,
                                   std::shared_ptr<IKEv2NetworkSDKLogger> logger);

    static platform::QueuePtr vpnOperationQueue();
    static platform::DispatchGroup vpnOperationGroup();
    static std::shared_ptr<IKEv2NetworkSDKLogger> logger();
    static double connectionTimeoutInterval();

    static tunnelkit::SDKContextPtr context();
    // Back to the initial values (tests).
    static void reset();
};

} // namespace ikev2
