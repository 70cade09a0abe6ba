#pragma once

#include <memory>
#include <string>

namespace velmora {

// Where the application core writes its log lines: info, debug and error, one text each.
// shared() writes through the application's shared Logger; tests hand in a recorder.
class LineLogger {
public:
    virtual ~LineLogger() = default;
    virtual void info(const std::string& message) = 0;
    virtual void debug(const std::string& message) = 0;
    virtual void error(const std::string& message) = 0;

    static std::shared_ptr<LineLogger> shared();
};

} // namespace velmora
