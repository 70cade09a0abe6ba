#pragma once

#include "Core/AppSettings.h"
#include "Core/Logger/LogFileSink.h"
#include "Core/Logger/Logger.h"

#include <filesystem>
#include <memory>

namespace velmora {

// The process-wide file logger and logger, each built once on first use.
class LogFactory {
public:
    static const std::shared_ptr<LogFileSink>& sharedFileLogger();
    static const std::shared_ptr<Logger>& sharedLogger();

    // The logs folder of this program: the Logs folder, then the program's name.
    static std::filesystem::path logsDirectory();
    // A file logger as the shared one is built: 1,000,000 bytes, 2 files, 86400 s (in the
    // test environment the stored rolling frequency), our names and line format.
    static std::shared_ptr<LogFileSink> makeFileLogger(const std::shared_ptr<AppSettings>& settings,
                                                       const std::filesystem::path& folder);
};

} // namespace velmora
