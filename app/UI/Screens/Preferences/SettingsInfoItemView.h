#pragma once

#include "Common/Views/Labels/NSLabel.h"
#include "UI/Screens/Preferences/SettingsBoxView.h"

#include <QLabel>
#include <string>

namespace velmora {

// An information row: the "info" icon beside a message, in a light blue box.
class SettingsInfoItemView : public QWidget {
public:
    explicit SettingsInfoItemView(const std::string& message, QWidget* parent = nullptr);

    SettingsBoxView* containerView() const { return containerView_; }
    QLabel* iconImageView() const { return iconImageView_; }
    NSLabel* titleLabel() const { return titleLabel_; }

private:
    SettingsBoxView* containerView_;
    QLabel* iconImageView_;
    NSLabel* titleLabel_;
};

} // namespace velmora
