#include "Core/Logger/AppLoggerVPNWrapperLogger.h"

#include "Core/Logger/LogFactory.h"

namespace velmora {

std::shared_ptr<VPNWrapperLogger> AppLoggerVPNWrapperLogger::shared() {
    static const auto logger = std::make_shared<AppLoggerVPNWrapperLogger>(LogFactory::sharedLogger());
    return logger;
}

} // namespace velmora
