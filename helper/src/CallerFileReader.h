#pragma once

#include <platform/IpcConnection.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace openvpnhelper {

// Reads a file that a caller named, with that caller's rights and nothing more: a short-
// lived child drops to the caller's user, group and groups, opens the file (a last
// symbolic link is not followed, a FIFO never blocks) and hands the bytes back. So root
// reads exactly what the caller could read, and the answer tells nothing about files
// the caller could not see. Every wait is bounded.
class CallerFileReader {
public:
    explicit CallerFileReader(platform::PeerCredentials caller, std::chrono::milliseconds limit = defaultLimit);

    // The whole file, a regular file of at most maxSize bytes. Throws ConfigErrorException:
    // fileNotFound when the caller would find no file there, cantRead for everything else
    // (no right to it, not a regular file, too large, no answer within the limit).
    std::string read(const std::filesystem::path& path, std::size_t maxSize) const;

    static constexpr std::chrono::milliseconds defaultLimit{5000};

private:
    platform::PeerCredentials caller_;
    std::chrono::milliseconds limit_;
};

} // namespace openvpnhelper
