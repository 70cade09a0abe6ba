#pragma once

#include "platform/ipc/IpcConnection.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace alwayson {

// The application's proxy of the helper on one link. Every call completes exactly once:
// with the helper's answer, or, when the link ends first (or the answer is not of the
// expected form), with the call's failure value (false, no status, no data).
class HelperConnection : public std::enable_shared_from_this<HelperConnection> {
public:
    explicit HelperConnection(platform::IpcConnectionPtr connection) : connection_(std::move(connection)) {}
    const platform::IpcConnectionPtr& connection() const { return connection_; }

    void helperVersion(std::function<void(std::optional<std::string>)> reply);
    void setKillSwitchState(bool isEnabled, std::function<void(bool)> reply);
    void updateKillSwitchAllowed(const std::vector<std::string>& ips, std::function<void(bool)> reply);
    void pauseKillSwitch(double interval, std::function<void(bool)> reply);
    void unpauseKillSwitch(std::function<void(bool)> reply);
    // The status dictionary; none when the link ended first.
    void getKillSwitchStatus(std::function<void(std::optional<nlohmann::json>)> reply);
    // outcome: the file's bytes, or none (no file). connectionFailed: the link ended first.
    void getPredefinedConfigurationData(std::function<void(std::optional<std::string> data, bool connectionFailed)> reply);

    // Fails every call still waiting; called when the link ends.
    void failPending();

private:
    // Sends one request; `answer` gets the reply, `fail` runs instead when the link ends.
    void request(const std::string& method, nlohmann::json params, std::function<void(const nlohmann::json&)> answer,
                 std::function<void()> fail);

    platform::IpcConnectionPtr connection_;
    std::mutex mutex_;
    std::uint64_t next_ = 0;
    std::map<std::uint64_t, std::function<void()>> pending_;
};

} // namespace alwayson
