#pragma once

#include "platform/ipc/IpcConnection.h"
#include "platform/ipc/IpcListener.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// The tunnel service as the program's client sees it when all goes well, on a real socket of
// the test: the profiles are answered empty, a save and a hint with nothing, a start with its
// session and then a connected report, a stop with a disconnected report. Every request is
// noted. The program takes only root's process for the service: a test that uses it runs as root.
class StandInTunnelService {
public:
    explicit StandInTunnelService(const std::filesystem::path& socket);
    ~StandInTunnelService();
    StandInTunnelService(const StandInTunnelService&) = delete;
    StandInTunnelService& operator=(const StandInTunnelService&) = delete;

    // The service goes away: it stops listening and its links end.
    void stop();
    // Method and parameters of every request so far, in order.
    std::vector<std::pair<std::string, nlohmann::json>> requests() const;
    // The methods of the requests from the given one on.
    std::vector<std::string> methods(std::size_t from = 0) const;

private:
    void answer(const std::weak_ptr<platform::IpcConnection>& link, const std::string& method,
                const nlohmann::json& params, const platform::IpcConnection::Reply& reply);

    std::shared_ptr<platform::IpcListener> listener_;
    mutable std::mutex mutex_;
    std::vector<platform::IpcConnectionPtr> connections_;
    std::vector<std::pair<std::string, nlohmann::json>> requests_;
    std::uint64_t sessions_ = 0;
};

} // namespace testsupport
