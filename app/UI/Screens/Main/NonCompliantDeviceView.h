#pragma once

#include "Common/Views/Buttons/RoundedCTAButton.h"
#include "Common/Views/Containers/Spinner.h"
#include "Common/Views/Labels/NSLabel.h"
#include "UI/Screens/Main/ImageView.h"
#include "UI/Screens/Main/Logic/PostureBannerModel.h"

#include "platform/concurrency/CancellableSet.h"

#include <functional>
#include <memory>

namespace velmora {

// The device-posture banner in place of the gateway lists: progress, the "not compliant"
// message with its check-again button and cool-down; its first showing starts the check.
class NonCompliantDeviceView : public QWidget {
public:
    explicit NonCompliantDeviceView(std::shared_ptr<PostureBannerModel> model, QWidget* parent = nullptr);

    void setOnDidFinish(std::function<void()> onDidFinish) { model_->onDidFinish = std::move(onDidFinish); }
    void setVisible(bool visible) override;
    void onCheckAgainAction() { model_->checkAgain(); }

    const std::shared_ptr<PostureBannerModel>& model() const { return model_; }
    ImageView* imageView() const { return imageView_; }
    Spinner* activityIndicator() const { return activityIndicator_; }
    NSLabel* titleLabel() const { return titleLabel_; }
    NSLabel* subtitleLabel() const { return subtitleLabel_; }
    RoundedCTAButton* button() const { return button_; }

private:
    void render(const PostureBannerModel::State& state);

    std::shared_ptr<PostureBannerModel> model_;
    ImageView* imageView_;
    Spinner* activityIndicator_;
    NSLabel* titleLabel_;
    NSLabel* subtitleLabel_;
    RoundedCTAButton* button_;
    platform::CancellableSet subscriptions_;
};

} // namespace velmora
