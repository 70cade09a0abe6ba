#pragma once

#include "Common/Views/Labels/NSLabel.h"
#include "UI/Screens/Main/GatewayCellHoverView.h"
#include "UI/Screens/Main/ImageView.h"
#include "UI/Screens/Main/Logic/Gateway.h"
#include "UI/Screens/Main/MainListCell.h"

#include <QPushButton>

#include <memory>

namespace velmora {

// A row of the shared gateways, in the pinned or the shared section: its pin button,
// flag, name, the fallback-protocol warning and its state. While disabled only the flag
// and the name dim; the pin button stays usable. Pinned-section rows show a drag handle
// on hover.
class SharedGatewayTableViewCell : public MainListCell {
public:
    explicit SharedGatewayTableViewCell(QWidget* parent = nullptr);

    void configure(std::shared_ptr<Gateway> gateway, bool isEnabled, bool isPinnedSection);
    void setHovered(bool hovered) override;
    bool click(QPoint point) override;
    // The pin button's action.
    void onPinAction();

    bool isHovered() const { return isHovered_; }
    bool isPinnedSection() const { return isPinnedSection_; }
    GatewayCellHoverView* hoverView() const { return hoverView_; }
    QPushButton* pinButton() const { return pinButton_; }
    ImageView* flagImageView() const { return flagImageView_; }
    ImageView* warningImageView() const { return warningImageView_; }
    ImageView* stateImageView() const { return stateImageView_; }
    NSLabel* titleLabel() const { return titleLabel_; }
    double titleAlpha() const { return titleAlpha_; }
    const std::shared_ptr<Gateway>& gateway() const { return gateway_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updatePinImage();

    GatewayCellHoverView* hoverView_;
    QWidget* stackView_;
    QPushButton* pinButton_;
    ImageView* flagImageView_;
    NSLabel* titleLabel_;
    ImageView* warningImageView_;
    ImageView* stateImageView_;
    bool isHovered_ = false;
    bool isPinnedSection_ = false;
    double titleAlpha_ = 1.0;
    std::shared_ptr<Gateway> gateway_;
};

} // namespace velmora
