#pragma once

#include "Core/Logger/Logger.h"
#include "Core/Logger/VPNWrapperLogger.h"

#include <memory>

namespace velmora {

// The application's logger seen as the connection control's logger interface.
class AppLoggerVPNWrapperLogger final : public VPNWrapperLogger {
public:
    explicit AppLoggerVPNWrapperLogger(std::shared_ptr<Logger> logger) : logger_(std::move(logger)) {}

    void info(const std::string& message) override { logger_->info(message); }
    void debug(const std::string& message) override { logger_->debug(message); }
    void error(const std::string& message) override { logger_->error(message); }

    // Over the shared application logger, built on first use.
    static std::shared_ptr<VPNWrapperLogger> shared();

private:
    std::shared_ptr<Logger> logger_;
};

} // namespace velmora
