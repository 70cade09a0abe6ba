#pragma once

#include "Sync/ServerBundlesUpdateManager.h"
#include "UI/Screens/Main/Logic/GatewayCatalogueRefresh.h"

#include <memory>

namespace velmora {

// The catalogue refresh over the application's servers update manager.
class ServerBundlesCatalogueRefresh final : public GatewayCatalogueRefresh {
public:
    explicit ServerBundlesCatalogueRefresh(std::shared_ptr<ServerBundlesUpdateManager> manager)
        : manager_(std::move(manager)) {}

    bool updateInProgress() const override { return manager_->updateInProgress(); }
    bool isRefreshPending() const override { return manager_->isServerDataFresh(); }
    void retry(std::function<void()> onUpdate) override {
        // Forgets the pending refresh and the expiry, so that the stored list counts as
        // expired and the update below fetches at once.
        manager_->invalidate();
        manager_->update(false, [onUpdate = std::move(onUpdate)](bool) {
            if (onUpdate) onUpdate();
        });
    }

private:
    std::shared_ptr<ServerBundlesUpdateManager> manager_;
};

} // namespace velmora
