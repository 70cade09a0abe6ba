#pragma once

namespace velmora {

// The two settings of the log files: how often the file logger rolls by itself (seconds)
// and when the current log file was begun (seconds since 1970).
class LogFileSettingsStorable {
public:
    virtual ~LogFileSettingsStorable() = default;

    virtual double logFileRollingFrequency() const = 0;
    virtual void setLogFileRollingFrequency(double seconds) = 0;
    virtual double logFileRollingTimestamp() const = 0;
    virtual void setLogFileRollingTimestamp(double secondsSince1970) = 0;
};

} // namespace velmora
