#pragma once

#include <platform/ipc/IpcConnection.h>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace openvpnhelper {

// Reads a file that a caller named, with that caller's rights and nothing more: a child
// drops to the caller's user, group and groups (and keeps none of root's open files),
// opens the file (a last symbolic link is not followed, a FIFO never blocks) and hands the
// bytes back. So root reads exactly what the caller could read, and the answer tells
// nothing about files the caller could not see. Every wait for an answer is bounded.
//
// The child serves one read and ends. It can be started ahead of the read (prepare()): it
// then waits, already as the caller, for the path, and the read costs no fork.
class CallerFileReader {
public:
    explicit CallerFileReader(platform::PeerCredentials caller, std::chrono::milliseconds limit = defaultLimit);
    ~CallerFileReader();
    CallerFileReader(const CallerFileReader&) = delete;
    CallerFileReader& operator=(const CallerFileReader&) = delete;

    // Starts the child now, for the next read. Without it, read() starts one itself.
    void prepare();

    // The whole file, a regular file of at most maxSize bytes. Throws ConfigErrorException:
    // fileNotFound when the caller would find no file there, cantRead for everything else
    // (no right to it, not a regular file, too large, no answer within the limit).
    std::string read(const std::filesystem::path& path, std::size_t maxSize);

    static constexpr std::chrono::milliseconds defaultLimit{5000};

private:
    enum class Answer { whole, closed, failed };
    bool start();
    void end();
    void reapSpent();
    // The child's answer: its status byte, then (for a file) the content. `closed`: it ended
    // before the answer was whole; `failed`: past the limit, too large, or malformed.
    Answer receive(std::size_t maxSize, char& status, std::string& content) const;

    platform::PeerCredentials caller_;
    std::chrono::milliseconds limit_;
    pid_t pid_ = -1;
    int channel_ = -1;
    pid_t spent_ = -1;  // answered, not yet reaped
};

} // namespace openvpnhelper
