#include "Composition/AppState/ModernLocalNotificator.h"

#include "Core/LocalizedString.h"

namespace velmora {

namespace {

void logAuthorization(LineLogger& logger, bool granted, const std::optional<std::string>& error) {
    if (granted) {
        logger.info("[ModernLocalNotificator] Authorization granted");
    } else {
        logger.info("[ModernLocalNotificator] Authorization denied " + error.value_or(""));
    }
}

} // namespace

ModernLocalNotificator::ModernLocalNotificator(std::shared_ptr<platform::UserNotificationCenter> center,
                                               std::shared_ptr<LineLogger> logger)
    : notificationCenter(std::move(center)), logger_(std::move(logger)) {
    // The handler is called on the main queue, as is setOnShow: no lock needed.
    notificationCenter->setActionHandler([onShow = onShow_](const std::string& request, const std::string& action) {
        if (request != requestIdentifier) return;
        if (action != showActionIdentifier && action != platform::UserNotificationCenter::defaultActionIdentifier) return;
        if (*onShow) (*onShow)();
    });
}

void ModernLocalNotificator::setUp() {
    // The completion may outlive the notificator: it keeps only the logger.
    notificationCenter->requestAuthorization([logger = logger_](bool granted, std::optional<std::string> error) {
        logAuthorization(*logger, granted, error);
    });
    registerCategory();
}

void ModernLocalNotificator::handleAuthorization(bool granted, const std::optional<std::string>& error) {
    logAuthorization(*logger_, granted, error);
}

void ModernLocalNotificator::registerCategory() {
    platform::NotificationCategory category{
        categoryIdentifier,
        {{closeActionIdentifier, localizedString("local_notification_close_title")},
         {showActionIdentifier, localizedString("local_notification_show_title")}}};
    notificationCenter->setNotificationCategories({std::move(category)});
}

void ModernLocalNotificator::notify(const std::string& title, const std::string& body) {
    notificationCenter->add({requestIdentifier, title, body, categoryIdentifier});
}

void ModernLocalNotificator::setOnShow(std::function<void()> onShow) { *onShow_ = std::move(onShow); }

} // namespace velmora
