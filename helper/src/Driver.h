#pragma once

#include "CallerFileReader.h"
#include "ClientDriver.h"
#include "ClientDriverDelegate.h"
#include "DriverDelegate.h"
#include "OpenVPNHelperSDK/DriverState.h"
#include "OpenVPNHelperSDK/HelperErrorInfo.h"
#include "OpenVPNProcess.h"
#include "ParamsBuilder.h"

#include <platform/ipc/IpcConnection.h>

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace openvpnhelper {

enum class ConnectError { invalidCodesign, invalidConfig, processTerminated };

class ConnectErrorException : public HelperException {
public:
    explicit ConnectErrorException(ConnectError code);
    ConnectError code() const { return code_; }

private:
    ConnectError code_;
};

struct DataUsage {
    std::int64_t bytesIn = 0;
    std::int64_t bytesOut = 0;
};

// Where a driver finds its programs and keeps its files.
struct DriverEnvironment {
    std::filesystem::path openvpnProgram;
    std::filesystem::path dnsToolProgram;
    // Root-only folder for the management socket and the child record.
    std::filesystem::path runtimeFolder;
    std::chrono::milliseconds stopTimeout{std::chrono::seconds(10)};
    // From the launch until OpenVPN reports the connection up. OpenVPN gives up by itself
    // within its own time-outs (connect 10 s, TLS hand-shake 30 s); this bound catches what
    // it never gives up on (a management interface that never listens, a name that never
    // resolves) and ends the attempt as a failed connect.
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(60)};
};

// One OpenVPN session: checks the programs and the configuration, runs OpenVPN, drives
// it through its management interface and reports state, traffic and address.
//
// Its state (DriverState), reported to the delegate on every move:
//  - disconnected: before start(), and once OpenVPN has exited (moved by the output
//    reader, which is the one that reaps the process);
//  - connected, reconnecting: OpenVPN's ">STATE:" lines, via the management client;
//  - error: the management client failed (the password was refused, or the interface
//    went away while the session was not being stopped);
//  - disconnecting: stop().
// A session never comes back by itself: the first reconnect, or a connect that is not up
// within connectTimeout, calls the reconnect time-out handler, which ends the session and
// tells the applications the connect failed (a gateway that dropped us is better reported
// than retried behind the user's back).
class Driver final : public ClientDriverDelegate, public std::enable_shared_from_this<Driver> {
public:
    // The caller is who asked for the session: its configuration file is read with its rights.
    static std::shared_ptr<Driver> make(std::string identifier, std::string configPath, std::vector<std::string> dns,
                                        std::string username, std::optional<std::string> password, DriverEnvironment environment,
                                        platform::PeerCredentials caller);
    ~Driver() override;

    void setDelegate(std::weak_ptr<DriverDelegate> delegate);
    void setReconnectTimeoutHandler(std::function<void()> handler);
    // The configuration as the caller sent it: start() then reads no file. Without it,
    // start() reads the file the caller named, with the caller's rights, in a child.
    void setConfigText(std::string text);
    // Where start() takes an OpenVPN started ahead; it starts one itself when there is none.
    void setProcessSource(std::function<std::unique_ptr<OpenVPNProcess>()> source);
    // The command line of every session in this environment (an OpenVPN started ahead has it).
    static ParamsBuilder paramsFor(const DriverEnvironment& environment, std::vector<std::string> dns = {});

    // Checks and launches; throws ConnectErrorException, ConfigErrorException or std::system_error.
    void start();
    // Ends the session: SIGTERM, at most the stop time-out, then SIGKILL. Returns once
    // the process has exited (or was never running).
    void stop();

    DriverState state() const;
    const std::string& identifier() const { return identifier_; }
    DataUsage dataUsage() const;
    const ParamsBuilder& paramBuilder() const { return paramBuilder_; }
    std::optional<pid_t> pid() const;
    int currentReconnectTryCount() const;

    static constexpr int maxReconnectTryCount = 1;

    // ClientDriverDelegate
    void clientDriverStateChange(const StateCommand& command) override;
    void clientDriverDataUsage(std::int64_t bytesIn, std::int64_t bytesOut) override;
    void clientDriverFailed() override;

private:
    Driver(std::string identifier, std::string configPath, std::vector<std::string> dns, std::string username,
           std::optional<std::string> password, DriverEnvironment environment, platform::PeerCredentials caller);
    void readOutput(int out, int err, int pidfd);
    void outputLine(const std::string& line);
    void report(DriverState state);
    void connectTimedOut();
    std::shared_ptr<DriverDelegate> delegate() const;

    std::string identifier_;
    std::string requestedConfigPath_;
    std::string username_;
    std::optional<std::string> password_;
    DriverEnvironment environment_;
    platform::PeerCredentials caller_;
    std::optional<std::string> configText_;
    std::function<std::unique_ptr<OpenVPNProcess>()> processSource_;
    ParamsBuilder paramBuilder_;

    mutable std::mutex mutex_;
    std::condition_variable exitedCondition_;
    std::weak_ptr<DriverDelegate> delegate_;
    std::function<void()> reconnectTimeoutHandler_;
    DataUsage dataUsage_;
    DriverState state_ = DriverState::disconnected;
    std::shared_ptr<ClientDriver> clientDriver_;
    bool notifyDisconnect_ = true;
    bool reachedConnected_ = false;
    int currentReconnectTryCount_ = 0;
    pid_t pid_ = -1;
    bool running_ = false;
};

} // namespace openvpnhelper
