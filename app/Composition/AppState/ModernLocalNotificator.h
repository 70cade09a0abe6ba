#pragma once

#include "Composition/AppState/LocalNotificator.h"
#include "Core/Logger/LineLogger.h"

#include "platform/desktop/UserNotificationCenter.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velmora {

// The app-state notifications on the desktop: one category with the buttons close and show,
// and one reused request identifier, so every notification replaces the one before.
class ModernLocalNotificator final : public LocalNotificator {
public:
    static constexpr const char* categoryIdentifier = "modern_category_identifier";
    static constexpr const char* showActionIdentifier = "show_button";
    static constexpr const char* closeActionIdentifier = "close_button";
    static constexpr const char* requestIdentifier = "modern_request_identifier";

    explicit ModernLocalNotificator(std::shared_ptr<platform::UserNotificationCenter> notificationCenter,
                                    std::shared_ptr<LineLogger> logger = LineLogger::shared());

    // Asks the centre for authorization (answered by handleAuthorization), then registers
    // the category: the factory's set-up before the observer is built.
    void setUp();

    void registerCategory();
    void notify(const std::string& title, const std::string& body) override;
    void handleAuthorization(bool granted, const std::optional<std::string>& error);

    // What the show button (or a click on the notification) does: bring the program forward.
    // The program sets it; on the main queue.
    void setOnShow(std::function<void()> onShow);

    const std::shared_ptr<platform::UserNotificationCenter> notificationCenter;

private:
    std::shared_ptr<LineLogger> logger_;
    std::shared_ptr<std::function<void()>> onShow_ = std::make_shared<std::function<void()>>();
};

} // namespace velmora
