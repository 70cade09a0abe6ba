#pragma once

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// A private system bus (dbus-daemon) with stand-ins (python3-dbus) of fprintd
// (net.reactivated.Fprint: the manager and one reader) and of polkit's authority
// (org.freedesktop.PolicyKit1), both played from a scenario. Every call they receive is
// recorded. The processes stop and the folder goes when the object does.
class LocalAuthServicesStandIn {
public:
    // The scenario's keys, each optional:
    //   "fprintd": false       no fingerprint service on the bus at all
    //   "device": false        the service has no reader (NoSuchDevice)
    //   "fingers": [...]       the enrolled fingers (default one; [] → NoEnrolledPrints)
    //   "busy": true           Claim fails with AlreadyInUse
    //   "rounds": [[...], ...] per VerifyStart, the statuses the reader then sends, 30 ms
    //                          apart ("verify-match", "verify-no-match", "verify-retry-scan",
    //                          "verify-disconnected", ...), "vanish" (the service ends) or
    //                          "hold" (the round waits there until the test calls release())
    //   "polkit": "granted" | "no-agent" | "dismissed" | "refused" | "unregistered" | "hang"
    //                          the answer to an interactive CheckAuthorization (default granted)
    static std::string missingTools();

    explicit LocalAuthServicesStandIn(const nlohmann::json& scenario);
    ~LocalAuthServicesStandIn();
    LocalAuthServicesStandIn(const LocalAuthServicesStandIn&) = delete;
    LocalAuthServicesStandIn& operator=(const LocalAuthServicesStandIn&) = delete;

    const std::string& busAddress() const { return address_; }
    // Each call in arrival order: {"call": name, ...its arguments}.
    std::vector<nlohmann::json> calls() const;
    // The names of the calls, in order.
    std::vector<std::string> callNames() const;
    bool waitForCall(const std::string& name, std::chrono::milliseconds limit) const;
    // Lets one round waiting at a "hold" step go on: the finger touches the reader when the
    // test says so (a sheet on the screen is looked at first).
    void release() const;

private:
    std::filesystem::path folder_;
    std::string address_;
    pid_t bus_ = -1;
    pid_t service_ = -1;
};

} // namespace testsupport
