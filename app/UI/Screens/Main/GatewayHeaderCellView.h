#pragma once

#include "UI/Screens/Main/MainListCell.h"

#include <QLabel>

namespace velmora {

// A section's title above its gateways, in faint white.
class GatewayHeaderCellView : public MainListCell {
public:
    explicit GatewayHeaderCellView(QWidget* parent = nullptr);
    QLabel* titleLabel() const { return titleLabel_; }

private:
    QLabel* titleLabel_;
};

} // namespace velmora
