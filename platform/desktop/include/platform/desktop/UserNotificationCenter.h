#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One button of a notification: its identifier (what comes back when it is pressed) and title.
struct NotificationAction {
    std::string identifier;
    std::string title;
};

// A named set of buttons a notification can carry.
struct NotificationCategory {
    std::string identifier;
    std::vector<NotificationAction> actions;
};

// A notification to show now. A request whose identifier was used before replaces the
// notification shown under it.
struct NotificationRequest {
    std::string identifier;
    std::string title;
    std::string body;
    std::string categoryIdentifier;
};

// The desktop's notifications, over the freedesktop notification service
// (org.freedesktop.Notifications) on the session bus; stands where the macOS user-notification
// centre stood. The bus is reached on a thread of the centre's own; every completion and
// handler runs on the main queue. With no session bus, or no notification service on it,
// authorization is denied with the bus's error and nothing is shown.
class UserNotificationCenter {
public:
    static constexpr const char* serviceName = "org.freedesktop.Notifications";
    static constexpr const char* objectPath = "/org/freedesktop/Notifications";
    // The action key the service sends when the notification's body itself is clicked.
    static constexpr const char* defaultActionIdentifier = "default";

    using AuthorizationCompletion = std::function<void(bool granted, std::optional<std::string> error)>;
    using AddCompletion = std::function<void(std::optional<std::string> error)>;
    // The request's identifier and the pressed action's identifier.
    using ActionHandler = std::function<void(const std::string& requestIdentifier, const std::string& actionIdentifier)>;
    // The request's identifier and the service's reason (1 expired, 2 dismissed, 3 closed by call, 4 other).
    using ClosedHandler = std::function<void(const std::string& requestIdentifier, std::uint32_t reason)>;

    // The centre of this session: over the bus of DBUS_SESSION_BUS_ADDRESS (else the user's
    // bus in XDG_RUNTIME_DIR), named after the product.
    static std::shared_ptr<UserNotificationCenter> current();

    // busAddress: a D-Bus address; empty for this session's bus. applicationName: the
    // sender's name the service shows.
    explicit UserNotificationCenter(std::string busAddress = {}, std::string applicationName = "Velmora");
    ~UserNotificationCenter();
    UserNotificationCenter(const UserNotificationCenter&) = delete;
    UserNotificationCenter& operator=(const UserNotificationCenter&) = delete;

    // Granted when the service answers; else denied with the bus's error text.
    void requestAuthorization(AuthorizationCompletion completion);
    // Replaces the known categories; a request names one to carry its buttons.
    void setNotificationCategories(std::vector<NotificationCategory> categories);
    void add(NotificationRequest request, AddCompletion completion = {});

    void setActionHandler(ActionHandler handler);
    void setClosedHandler(ClosedHandler handler);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace platform
