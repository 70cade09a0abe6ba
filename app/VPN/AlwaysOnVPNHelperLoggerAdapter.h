#pragma once

#include "Core/Logger/Logger.h"

#include "AlwaysOnVPNHelper/AlwaysOnVPNHelperPackage.h"

#include <memory>

namespace velmora {

// The always-on package's log lines into the application's log.
class AlwaysOnVPNHelperLoggerAdapter final : public alwayson::AlwaysOnVPNHelperLogger {
public:
    explicit AlwaysOnVPNHelperLoggerAdapter(std::shared_ptr<Logger> logger) : logger_(std::move(logger)) {}
    void info(const std::string& message) override { logger_->info(message); }
    void debug(const std::string& message) override { logger_->debug(message); }
    void error(const std::string& message) override { logger_->error(message); }

private:
    std::shared_ptr<Logger> logger_;
};

} // namespace velmora
