#pragma once

#include "CallerFileReader.h"
#include "ConnectionStateDelegate.h"
#include "Driver.h"
#include "DriverDelegate.h"
#include "OpenVPNHelperSDK/OpenVPNHelperServiceConnection.h"

#include <platform/concurrency/Clock.h>
#include <platform/concurrency/DispatchQueue.h>

#include <memory>
#include <mutex>
#include <optional>

namespace openvpnhelper {

// The helper's one exported object: owns at most one driver (session) for all clients.
class Helper final : public OpenVPNHelperServiceConnection, public DriverDelegate, public std::enable_shared_from_this<Helper> {
public:
    static std::shared_ptr<Helper> make(DriverEnvironment environment);

    void setDelegate(std::weak_ptr<ConnectionStateDelegate> delegate);
    std::shared_ptr<Driver> driver() const;
    const platform::QueuePtr& helperQueue() const { return helperQueue_; }
    // Stops the session, if any, and waits for it (used when the helper itself ends).
    void shutdown();

    // OpenVPNHelperServiceConnection
    std::int64_t state() override;
    std::string connectionIdentifier() override;
    void connectionConnectedDate(std::function<void(std::optional<platform::WallTime>)> reply) override;
    void helperVersion(std::function<void(std::string)> reply) override;
    // A connect asked for by the helper process itself (its configuration file is read
    // with the helper's own rights). Callers on the link come through CallerSession.
    void connect(const std::string& identifier, const std::string& resourcesPath, const std::string& configPath,
                 const std::optional<std::string>& configText, const std::vector<std::string>& dns, const std::string& username,
                 const std::optional<std::string>& password, std::function<void(HelperErrorInfo)> reply) override;
    // A connect for a caller: the configuration the caller sent, or else the file it named,
    // read with the caller's rights.
    void connectAs(const platform::PeerCredentials& caller, const std::string& identifier, const std::string& configPath,
                   const std::optional<std::string>& configText, const std::vector<std::string>& dns,
                   const std::string& username, const std::optional<std::string>& password,
                   std::function<void(HelperErrorInfo)> reply);
    // Starts an OpenVPN for the next connect, unless one waits already (on the helper's
    // queue, so after a session that is ending has ended).
    void prepareOpenVPN();
    void disconnect() override;

    // DriverDelegate
    void driverStateChanged(DriverState state, const std::string& identifier) override;
    void driverAssignedIp(const std::string& ip, const std::string& identifier) override;
    void driverDataUsage(std::int64_t bytesIn, std::int64_t bytesOut) override;
    void driverRawOutput(const std::string& output) override;

private:
    explicit Helper(DriverEnvironment environment);
    std::shared_ptr<ConnectionStateDelegate> delegate() const;

    DriverEnvironment environment_;
    platform::QueuePtr helperQueue_;
    mutable std::mutex mutex_;
    std::weak_ptr<ConnectionStateDelegate> delegate_;
    std::shared_ptr<Driver> driver_;
    std::unique_ptr<OpenVPNProcess> spare_;
    std::optional<platform::WallTime> connectedDate_;
};

} // namespace openvpnhelper
