#include "Core/Logger/LineLogger.h"

#include "Core/Logger/LogFactory.h"

namespace velmora {

namespace {
class SharedLineLogger final : public LineLogger {
public:
    void info(const std::string& message) override { LogFactory::sharedLogger()->info(message); }
    void debug(const std::string& message) override { LogFactory::sharedLogger()->debug(message); }
    void error(const std::string& message) override { LogFactory::sharedLogger()->error(message); }
};
} // namespace

std::shared_ptr<LineLogger> LineLogger::shared() {
    static const std::shared_ptr<LineLogger> logger = std::make_shared<SharedLineLogger>();
    return logger;
}

} // namespace velmora
