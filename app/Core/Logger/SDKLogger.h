#pragma once

#include "Core/Logger/Logger.h"
#include "Core/Logger/VPNWrapperLogger.h"

#include "AlwaysOnVPNHelper/AlwaysOnVPNHelperPackage.h"
#include "FerrowaveNetworkSDK/FerrowaveNetworkSDKLogger.h"
#include "IKEv2NetworkSDK/IKEv2NetworkSDKLogger.h"
#include "OpenVPNHelperSDK/OpenVPNHelperSDKLogger.h"

#include <memory>
#include <string>

namespace velmora {

// The application's logger as each SDK's logger protocol sees it, so the SDKs' lines land
// in the same system log and files as the application's own.
class SDKLogger final : public ferrowave::FerrowaveNetworkSDKLogger,
                        public ikev2::IKEv2NetworkSDKLogger,
                        public openvpnhelper::OpenVPNHelperSDKLogger,
                        public alwayson::AlwaysOnVPNHelperLogger {
public:
    explicit SDKLogger(std::shared_ptr<Logger> logger);
    // Over connection control's logger, as the tunnel drivers hand their lines on.
    explicit SDKLogger(std::shared_ptr<VPNWrapperLogger> logger) : logger_(std::move(logger)) {}

    void info(const std::string& text) override { logger_->info(text); }
    void debug(const std::string& text) override { logger_->debug(text); }
    void error(const std::string& text) override { logger_->error(text); }

    // Hands this logger to the IKEv2, Ferrowave, OpenVPN helper and always-on helper SDKs.
    static void install(const std::shared_ptr<SDKLogger>& logger);

private:
    std::shared_ptr<VPNWrapperLogger> logger_;
};

} // namespace velmora
