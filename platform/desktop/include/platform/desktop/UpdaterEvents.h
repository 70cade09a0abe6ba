#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace platform {

// One update on offer.
struct UpdateItem {
    std::optional<std::string> title;
    std::string version;
};

// What an updater tells the application as a check and an installation go on; the
// application writes each to its log. Called from the updater's own queue.
class UpdaterEvents {
public:
    virtual ~UpdaterEvents() = default;
    virtual void didFinishLoadingAppcast(size_t itemCount) = 0;
    virtual void userDidSkipThisVersion(const UpdateItem& item) = 0;
    virtual void didNotFindUpdate(const std::string& errorDescription) = 0;
    virtual void didFindValidUpdate(const UpdateItem& item) = 0;
    virtual void willDownloadUpdate(const std::optional<std::string>& requestURL) = 0;
    virtual void didDownloadUpdate() = 0;
    virtual void failedToDownloadUpdate(const std::string& errorDescription) = 0;
    virtual void userDidCancelDownload() = 0;
    virtual void willExtractUpdate() = 0;
    virtual void didExtractUpdate() = 0;
    virtual void willInstallUpdate() = 0;
    virtual void willRelaunchApplication() = 0;
    virtual void willScheduleUpdateCheckAfterDelay(double seconds) = 0;
    virtual void willNotScheduleUpdateCheck() = 0;
    virtual void didAbortWithError(const std::string& errorDescription) = 0;
    virtual void didFinishUpdateCycle(const std::optional<std::string>& errorDescription) = 0;
};

} // namespace platform
