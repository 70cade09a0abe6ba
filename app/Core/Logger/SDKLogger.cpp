#include "Core/Logger/SDKLogger.h"

#include "Core/Logger/AppLoggerVPNWrapperLogger.h"

#include "FerrowaveNetworkSDK/FerrowaveNetworkSDKConfiguration.h"
#include "IKEv2NetworkSDK/IKEv2NetworkSDKConfiguration.h"
#include "OpenVPNHelperSDK/OpenVPNHelperSDK.h"

namespace velmora {

SDKLogger::SDKLogger(std::shared_ptr<Logger> logger)
    : logger_(std::make_shared<AppLoggerVPNWrapperLogger>(std::move(logger))) {}

void SDKLogger::install(const std::shared_ptr<SDKLogger>& logger) {
    ikev2::IKEv2NetworkSDKConfiguration::setWithLogger(logger);
    ferrowave::FerrowaveNetworkSDKConfiguration::set(std::shared_ptr<ferrowave::FerrowaveNetworkSDKLogger>(logger));
    openvpnhelper::OpenVPNHelperSDK::setLogger(logger);
    alwayson::AlwaysOnVPNHelperPackage::setLogger(logger);
}

} // namespace velmora
