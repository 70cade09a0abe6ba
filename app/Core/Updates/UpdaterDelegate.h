#pragma once

#include "Core/AppSettings.h"
#include "Core/Logger/LineLogger.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora {

// One entry of the update feed.
struct UpdateItem {
    std::optional<std::string> title;
    std::string version;
};

// What the updater asks of the application: the feed address for the selected
// environment, whether it may ask the user for permission to check, and a log line for
// every event it reports.
class UpdaterDelegate {
public:
    // isRegularApplication: whether the program currently shows as a regular windowed
    // application; a tray program answers false.
    explicit UpdaterDelegate(std::shared_ptr<AppSettings> appSettings,
                             std::function<bool()> isRegularApplication = [] { return false; },
                             std::shared_ptr<LineLogger> logger = LineLogger::shared());
    virtual ~UpdaterDelegate() = default;

    bool shouldPromptForPermissionToCheck() const;
    // Computed each time it is asked, from the environment stored at that moment.
    std::string feedURLString() const;

    void didFinishLoadingAppcast(size_t itemCount);
    void userDidSkipThisVersion(const UpdateItem& item);
    void didNotFindUpdate(const std::string& errorDescription);
    void didFindValidUpdate(const UpdateItem& item);
    void willDownloadUpdate(const std::optional<std::string>& requestURL);
    void didDownloadUpdate();
    void failedToDownloadUpdate(const std::string& errorDescription);
    void userDidCancelDownload();
    void willExtractUpdate();
    void didExtractUpdate();
    void willInstallUpdate();
    void willRelaunchApplication();
    void willScheduleUpdateCheckAfterDelay(double seconds);
    void willNotScheduleUpdateCheck();
    void didAbortWithError(const std::string& errorDescription);
    void didFinishUpdateCycle(const std::optional<std::string>& errorDescription);

    const std::shared_ptr<AppSettings> appSettings;

    // "title(version)", "N/A" for a missing title.
    static std::string describe(const UpdateItem& item);
    // Shortest exact decimal form; whole numbers keep one decimal zero ("3600.0").
    static std::string formatSeconds(double seconds);

private:
    void info(const std::string& text) const { logger_->info("[Updater] " + text); }

    std::function<bool()> isRegularApplication_;
    std::shared_ptr<LineLogger> logger_;
};

} // namespace velmora
