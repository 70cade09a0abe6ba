#pragma once

#include "VPN/VPNWrapperLogger.h"

#include "FerrowaveNetworkSDK/FerrowaveNetworkSDKLogger.h"
#include "IKEv2NetworkSDK/IKEv2NetworkSDKLogger.h"
#include "OpenVPNHelperSDK/OpenVPNHelperSDKLogger.h"

#include <memory>
#include <string>

namespace velmora {

// The application's logger as the three tunnel SDKs' logger interfaces.
class TunnelSDKLogger final : public ikev2::IKEv2NetworkSDKLogger,
                              public ferrowave::FerrowaveNetworkSDKLogger,
                              public openvpnhelper::OpenVPNHelperSDKLogger {
public:
    explicit TunnelSDKLogger(std::shared_ptr<VPNWrapperLogger> logger) : logger_(std::move(logger)) {}

    void info(const std::string& text) override { logger_->info(text); }
    void debug(const std::string& text) override { logger_->debug(text); }
    void error(const std::string& text) override { logger_->error(text); }

private:
    std::shared_ptr<VPNWrapperLogger> logger_;
};

} // namespace velmora
