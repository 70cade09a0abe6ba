/*
 * Carries session news out of the helper through an abstract interface: states travel as plain
 * integers beside the session's identifier, and a failed connect has a call of its own.
 */
#pragma once

#include <cstdint>
#include <string>

namespace openvpnhelper {

// What the helper forwards to every connected application.
class ConnectionStateDelegate {
public:
    virtual ~ConnectionStateDelegate() = default;
    virtual void stateChanged(std::int64_t state, const std::string& identifier) = 0;
    virtual void failedToConnect() = 0;
    virtual void dataUsage(std::int64_t bytesIn, std::int64_t bytesOut) = 0;
    virtual void assignIp(const std::string& ip, const std::string& identifier) = 0;
    virtual void rawOutput(const std::string& output) = 0;
};

} // namespace openvpnhelper
