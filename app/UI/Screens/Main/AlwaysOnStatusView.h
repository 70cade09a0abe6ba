#pragma once

#include "Common/Views/Labels/NSLabel.h"
#include "UI/Screens/Main/Logic/AlwaysOnBannerModel.h"

#include "platform/concurrency/CancellableSet.h"
#include "platform/concurrency/Publisher.h"

#include <memory>
#include <optional>

namespace velmora {

// The one-line always-on notice at the bottom of the popover; while the kill switch is
// on its link pauses it.
class AlwaysOnStatusView : public QWidget {
public:
    AlwaysOnStatusView(std::shared_ptr<AlwaysOnBannerModel> model, const platform::Publisher<AlwaysOnStatus>& statuses,
                       QWidget* parent = nullptr);

    void render(const AlwaysOnStatus& status);
    // Renders the last status again (after the owner changed the reason).
    void rerender();
    void onPauseClicked() { model_->pause(); }

    const std::shared_ptr<AlwaysOnBannerModel>& model() const { return model_; }
    NSLabel* titleLabel() const { return titleLabel_; }

private:
    std::shared_ptr<AlwaysOnBannerModel> model_;
    NSLabel* titleLabel_;
    std::optional<AlwaysOnStatus> last_;
    platform::CancellableSet subscriptions_;
};

} // namespace velmora
