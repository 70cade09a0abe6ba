#pragma once

#include "platform/PlatformLog.h"

#include <string>

namespace velmora::databaselog {

// The stores' log lines; the texts are passed on verbatim.
inline void error(const std::string& text) { platform::PlatformLog::error(text); }
inline void info(const std::string& text) { platform::PlatformLog::info(text); }

} // namespace velmora::databaselog
