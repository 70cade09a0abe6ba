#pragma once

#include "Composition/AppVersion/AppVersionManager.h"
#include "Sync/AppVersionCheckUpdateManager.h"

#include <memory>

namespace velmora {

// The version check's immediate refresh over its update manager: unless a refresh is
// running, the held completion is dropped, the scheduled refresh cancelled, the stamp
// removed and the check fetched at once.
class AppVersionCheckRefresher final : public AppVersionCheckRefreshing {
public:
    explicit AppVersionCheckRefresher(std::shared_ptr<AppVersionCheckUpdateManager> updateManager)
        : updateManager_(std::move(updateManager)) {}

    void refreshNow() override {
        if (updateManager_->updateInProgress()) return;
        updateManager_->update(true);
    }

private:
    std::shared_ptr<AppVersionCheckUpdateManager> updateManager_;
};

} // namespace velmora
