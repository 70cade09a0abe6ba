#pragma once

#include "Common/Views/Labels/NSLabel.h"

#include <QWidget>

namespace velmora {

// The two-factor section's heading in the Account tab.
class Account2FATitleView : public QWidget {
public:
    explicit Account2FATitleView(QWidget* parent = nullptr);
    NSLabel* titleLabel() const { return titleLabel_; }

private:
    NSLabel* titleLabel_;
};

} // namespace velmora
