#include "Composition/Updates/UpdaterDelegate.h"

#include "Core/ServiceHosts.h"

#include <charconv>

namespace velmora {

UpdaterDelegate::UpdaterDelegate(std::shared_ptr<AppSettings> appSettings, std::function<bool()> isRegularApplication,
                                 std::shared_ptr<LineLogger> logger)
    : appSettings(std::move(appSettings)),
      isRegularApplication_(std::move(isRegularApplication)),
      logger_(std::move(logger)) {}

bool UpdaterDelegate::shouldPromptForPermissionToCheck() const {
    return isRegularApplication_ && isRegularApplication_();
}

std::string UpdaterDelegate::feedURLString() const {
    return std::string("https://") + ServiceHosts::downloadHost +
           (appSettings->isTestEnvironment() ? "/mac/update_staging.xml" : "/mac/update.xml");
}

std::string UpdaterDelegate::describe(const UpdateItem& item) {
    return item.title.value_or("N/A") + "(" + item.version + ")";
}

std::string UpdaterDelegate::formatSeconds(double seconds) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".eni") == std::string::npos) text += ".0";
    return text;
}

void UpdaterDelegate::didFinishLoadingAppcast(size_t itemCount) {
    info("Did finish loading appcast with " + std::to_string(itemCount) + " item(-s)");
}
void UpdaterDelegate::userDidSkipThisVersion(const UpdateItem& item) {
    info("User did skip this version: " + describe(item));
}
void UpdaterDelegate::didNotFindUpdate(const std::string& errorDescription) {
    info("Did not find update with error: " + errorDescription);
}
void UpdaterDelegate::didFindValidUpdate(const UpdateItem& item) {
    info("Did find valid update version: " + describe(item));
}
void UpdaterDelegate::willDownloadUpdate(const std::optional<std::string>& requestURL) {
    info("Will download update from: " + requestURL.value_or("N/A"));
}
void UpdaterDelegate::didDownloadUpdate() { info("Did download update"); }
void UpdaterDelegate::failedToDownloadUpdate(const std::string& errorDescription) {
    info("Failed to download update with error: " + errorDescription);
}
void UpdaterDelegate::userDidCancelDownload() { info("User did cancel download"); }
void UpdaterDelegate::willExtractUpdate() { info("Will extract update"); }
void UpdaterDelegate::didExtractUpdate() { info("Did extract update"); }
void UpdaterDelegate::willInstallUpdate() { info("Will install update"); }
void UpdaterDelegate::willRelaunchApplication() { info("Will relaunch application"); }
void UpdaterDelegate::willScheduleUpdateCheckAfterDelay(double seconds) {
    info("Will schedule update check after delai: " + formatSeconds(seconds) + " seconds");
}
void UpdaterDelegate::willNotScheduleUpdateCheck() { info("Will not schedule update check"); }
void UpdaterDelegate::didAbortWithError(const std::string& errorDescription) {
    logger_->error("[Updater] Did abort with error: " + errorDescription);
}
void UpdaterDelegate::didFinishUpdateCycle(const std::optional<std::string>& errorDescription) {
    if (errorDescription) {
        info("Did finish update cycle with error: " + *errorDescription);
    } else {
        info("Did finish update cycle");
    }
}

} // namespace velmora
