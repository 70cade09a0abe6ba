#pragma once

#include "Core/AppSettings.h"
#include "Core/Logger/LineLogger.h"

#include "platform/desktop/UpdaterEvents.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora {

// One update on offer.
using UpdateItem = platform::UpdateItem;

// What the updater asks of the application: the feed address for the selected
// environment, whether it may ask the user for permission to check, and a log line for
// every event it reports.
class UpdaterDelegate : public platform::UpdaterEvents {
public:
    // isRegularApplication: whether the program currently shows as a regular windowed
    // application; a tray program answers false.
    explicit UpdaterDelegate(std::shared_ptr<AppSettings> appSettings,
                             std::function<bool()> isRegularApplication = [] { return false; },
                             std::shared_ptr<LineLogger> logger = LineLogger::shared());
    ~UpdaterDelegate() override = default;

    bool shouldPromptForPermissionToCheck() const;
    // Computed each time it is asked, from the environment stored at that moment.
    std::string feedURLString() const;

    void didFinishLoadingAppcast(size_t itemCount) override;
    void userDidSkipThisVersion(const UpdateItem& item) override;
    void didNotFindUpdate(const std::string& errorDescription) override;
    void didFindValidUpdate(const UpdateItem& item) override;
    void willDownloadUpdate(const std::optional<std::string>& requestURL) override;
    void didDownloadUpdate() override;
    void failedToDownloadUpdate(const std::string& errorDescription) override;
    void userDidCancelDownload() override;
    void willExtractUpdate() override;
    void didExtractUpdate() override;
    void willInstallUpdate() override;
    void willRelaunchApplication() override;
    void willScheduleUpdateCheckAfterDelay(double seconds) override;
    void willNotScheduleUpdateCheck() override;
    void didAbortWithError(const std::string& errorDescription) override;
    void didFinishUpdateCycle(const std::optional<std::string>& errorDescription) override;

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
