#pragma once

#include "ClientDriverDelegate.h"
#include "OpenVPNHelperSDK/ManagementLineBuffer.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace openvpnhelper {

// The client of one OpenVPN process's management interface, on a thread of its own:
// answers the hold and the password requests, switches on state and traffic
// notifications and hands the parsed lines to its driver.
//
// The credentials go out with the first write, before OpenVPN asks for them: OpenVPN asks
// as soon as it has taken the connection, and waits for them before it opens its link, so
// an answer given only on the request would put a round trip in front of the link. Should
// OpenVPN refuse them (it was not asking yet), the request is answered when it comes.
class ClientDriver {
public:
    ClientDriver(std::filesystem::path socketPath, std::string username, std::optional<std::string> password,
                 std::string configPath);
    ~ClientDriver();
    ClientDriver(const ClientDriver&) = delete;
    ClientDriver& operator=(const ClientDriver&) = delete;

    void setDelegate(std::weak_ptr<ClientDriverDelegate> delegate);
    // Connects (in the calling thread, bounded), asks for states and traffic counts, then
    // starts the client's thread, which reads until the end. Without a connection it stays idle.
    void start();
    // Closes the connection and ends the thread; may be called from any thread.
    void disconnect();

    // Handles one line as it came from OpenVPN (also used by the tests).
    void handleLine(const std::string& line);
    // Writes one line whole (loops until every byte is written).
    bool send(const std::string& line);

private:
    int connectSocket();
    void run(int fd);
    void handlePassword(const PasswordCommand& command);
    // OpenVPN's answer to a command: settles the credentials sent ahead.
    void handleResult(const std::string& line);
    std::string credentialLines() const;
    std::shared_ptr<ClientDriverDelegate> delegate() const;

    std::filesystem::path socketPath_;
    std::string username_;
    std::optional<std::string> password_;
    std::string configPath_;

    mutable std::mutex mutex_;
    std::weak_ptr<ClientDriverDelegate> delegate_;
    bool started_ = false;
    int fd_ = -1;
    int wakeFd_ = -1;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::mutex writeMutex_;
    // Touched on the client's thread only (start() sets them before the thread exists).
    bool credentialsAhead_ = false;   // sent ahead, OpenVPN's verdict not yet read
    bool requestWaiting_ = false;     // a request came while that verdict was pending
};

} // namespace openvpnhelper
