/*
 * Declares a reusable list row that shows one gateway, keeps its hover and dimming state, and
 * hands clicks to that gateway. The list side drives it through configure, setHovered and click,
 * while the accessors expose the child widgets and the last applied state.
 */
#pragma once

#include "Common/Views/Labels/NSLabel.h"
#include "UI/Screens/Main/GatewayCellHoverView.h"
#include "UI/Screens/Main/ImageView.h"
#include "UI/Screens/Main/Logic/Gateway.h"
#include "UI/Screens/Main/MainListCell.h"

#include <QHBoxLayout>

#include <memory>

namespace velmora {

// A row of the organization's own gateways: its picture (split tunnelling or not), name,
// the fallback-protocol warning and its state. Dimmed as a whole while disabled.
class PrivateGatewayTableViewCell : public MainListCell {
public:
    explicit PrivateGatewayTableViewCell(QWidget* parent = nullptr);

    // Takes shared ownership of the gateway, which stays alive until the next configure call or
    // the end of the cell. Null is accepted and makes click do nothing.
    void configure(std::shared_ptr<Gateway> gateway, bool isEnabled);
    void setHovered(bool hovered) override;
    bool click(QPoint point) override;

    bool isHovered() const { return isHovered_; }
    GatewayCellHoverView* hoverView() const { return hoverView_; }
    ImageView* serverImageView() const { return serverImageView_; }
    ImageView* warningImageView() const { return warningImageView_; }
    ImageView* stateImageView() const { return stateImageView_; }
    NSLabel* titleLabel() const { return titleLabel_; }
    QWidget* stackView() const { return stackView_; }
    double stackAlpha() const { return stackAlpha_; }
    const std::shared_ptr<Gateway>& gateway() const { return gateway_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The widget pointers are plain because Qt's parent tree owns the widgets and deletes them
    // with the cell.
    GatewayCellHoverView* hoverView_;
    QWidget* stackView_;
    ImageView* serverImageView_;
    NSLabel* titleLabel_;
    ImageView* warningImageView_;
    ImageView* stateImageView_;
    bool isHovered_ = false;
    // Last alpha given to the row's parts: 1.0 when enabled, 0.3 when disabled.
    double stackAlpha_ = 1.0;
    std::shared_ptr<Gateway> gateway_;
};

} // namespace velmora
