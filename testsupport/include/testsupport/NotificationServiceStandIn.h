#pragma once

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// A private session bus (dbus-daemon with its own configuration in a temporary folder)
// and, unless asked otherwise, a stand-in for the desktop's notification service on it
// (python3-dbus) that owns org.freedesktop.Notifications, records every Notify call and
// can be told to send ActionInvoked and NotificationClosed. Both processes stop and the
// folder goes when the object does.
class NotificationServiceStandIn {
public:
    // Empty when dbus-daemon or python3 with dbus and gi is missing (the test skips then).
    static std::string missingTools();

    explicit NotificationServiceStandIn(bool withService = true);
    ~NotificationServiceStandIn();
    NotificationServiceStandIn(const NotificationServiceStandIn&) = delete;
    NotificationServiceStandIn& operator=(const NotificationServiceStandIn&) = delete;

    const std::string& busAddress() const { return address_; }

    // Each Notify call as the service received it: app_name, replaces_id, app_icon,
    // summary, body, actions (a list of texts), hints (their keys), expire_timeout, and
    // the id it answered.
    std::vector<nlohmann::json> calls() const;
    bool waitForCalls(std::size_t count, std::chrono::milliseconds limit) const;

    // Has the service emit its signals for a notification id.
    void invokeAction(std::uint32_t id, const std::string& actionKey);
    void close(std::uint32_t id, std::uint32_t reason);

private:
    void control(const char* method, const char* signature, std::uint32_t id, const std::string* text, std::uint32_t number);

    std::filesystem::path folder_;
    std::string address_;
    pid_t bus_ = -1;
    pid_t service_ = -1;
};

} // namespace testsupport
