#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {

// One message to a local IPC listener (the frames of IpcMessage), sent synchronously and
// bounded in time, for short-lived callers that have no run loop to wait on: a second
// start handing its URLs over, the launcher asking whether the application runs, a
// distributed notification. The listener must run as the given user (SO_PEERCRED taken
// at connect); any other peer gets nothing.
class LocalSocketRequest {
public:
    enum class Outcome { answered, sent, noListener, wrongPeer, failed, timedOut };

    static constexpr std::size_t maxReplySize = 64 * 1024;

    // A request that waits for its reply; the reply's parameters when it came in time.
    static Outcome request(const std::filesystem::path& socketPath, const std::string& method,
                           const nlohmann::json& params, std::chrono::milliseconds timeout, uid_t peerUid,
                           nlohmann::json* reply = nullptr);
    // A one-way message: sent once the whole frame is written.
    static Outcome send(const std::filesystem::path& socketPath, const std::string& method,
                        const nlohmann::json& params, std::chrono::milliseconds timeout, uid_t peerUid);
};

} // namespace platform
