/*
 * Builds the logging objects once per process and joins them together. makeFileLogger pairs a file
 * manager with a sink, and sharedFileLogger keeps one such sink for the program's logs folder.
 * sharedLogger puts a roller and a system log sink beside that same file logger, then routes the
 * platform's diagnostics into the result and queues the banner. Both shared objects are
 * function-local statics, so the first caller builds them and concurrent callers wait.
 */
#include "Core/Logger/LogFactory.h"

#include "Core/Logger/LogFormatter.h"
#include "Core/Logger/SystemInformationBanner.h"
#include "Core/Logger/SystemLogSink.h"

#include "platform/storage/Folders.h"
#include "platform/concurrency/OperationQueue.h"
#include "platform/base/PlatformLog.h"

#include <cstdlib>

namespace velmora {

namespace {
constexpr const char* kProgramName = "Velmora";
} // namespace

std::filesystem::path LogFactory::logsDirectory() { return platform::Folders::logs() / kProgramName; }

std::shared_ptr<LogFileSink> LogFactory::makeFileLogger(const std::shared_ptr<AppSettings>& settings,
                                                        const std::filesystem::path& folder) {
    auto manager = std::make_shared<LogFileManager>(settings, folder, LogFileManager::defaultDateFormat);
    // Outside the test environment the stored frequency is ignored, so a changed setting has no
    // effect on how often files roll.
    const double frequency =
        settings->isTestEnvironment() ? settings->logFileRollingFrequency() : LogFileSink::defaultRollingFrequency;
    auto fileLogger = std::make_shared<LogFileSink>(manager, LogFileSink::defaultMaximumFileSize, frequency);
    fileLogger->set_formatter(std::make_unique<LogFormatter>(LogFormatter::defaultDateFormat));
    manager->setMaximumNumberOfLogFiles(2);
    return fileLogger;
}

const std::shared_ptr<LogFileSink>& LogFactory::sharedFileLogger() {
    // The pointer is never deleted, so the file logger stays valid for code that still logs while
    // static objects are destroyed.
    static const auto* fileLogger =
        new std::shared_ptr<LogFileSink>(makeFileLogger(std::make_shared<AppSettings>(), logsDirectory()));
    return *fileLogger;
}

const std::shared_ptr<Logger>& LogFactory::sharedLogger() {
    static const auto* logger = [] {
        const auto& fileLogger = sharedFileLogger();
        auto roller = std::make_shared<LogFileRoller>(fileLogger, std::make_shared<AppSettings>(), 5.0);
        auto systemLog = std::make_shared<SystemLogSink>(kProgramName);
        auto* created = new std::shared_ptr<Logger>(std::make_shared<Logger>(fileLogger, roller, systemLog));
        // Messages still queued when the process ends are written; what the platform
        // reports after that (while static objects go away) goes to standard error.
        std::atexit([] {
            sharedLogger()->flush();
            platform::PlatformLog::setHandler(nullptr);
        });
        // The platform layers' own diagnostics land in the same log from now on.
        std::weak_ptr<Logger> weak = *created;
        platform::PlatformLog::setHandler([weak](platform::PlatformLog::Level level, const std::string& text) {
            auto target = weak.lock();
            if (!target) return;
            switch (level) {
            case platform::PlatformLog::Level::debug: target->debug(text); break;
            case platform::PlatformLog::Level::info: target->info(text); break;
            case platform::PlatformLog::Level::error: target->error(text); break;
            }
        });
        // The banner is logged once, from the queue that created the logger, once creation is over.
        if (auto* operationQueue = platform::OperationQueue::current(); operationQueue && operationQueue->underlyingQueue()) {
            // Queued instead of called here, because sharedLogger() must not be re-entered while
            // its static is still being initialized. Without a current operation queue that has an
            // underlying queue, the banner is not logged here.
            operationQueue->underlyingQueue()->async([] { sharedLogger()->info(systemInformationBanner()); });
        }
        return created;
    }();
    return *logger;
}

} // namespace velmora
