#pragma once

#include "Common/Views/Labels/NSLabel.h"
#include "UI/Screens/Preferences/SettingsBoxView.h"

#include <string>

namespace velmora {

// A notice at the head of a settings screen: a message in a box.
class SettingsNotificationView : public QWidget {
public:
    explicit SettingsNotificationView(const std::string& message, QWidget* parent = nullptr);

    SettingsBoxView* containerView() const { return containerView_; }
    NSLabel* titleLabel() const { return titleLabel_; }

private:
    SettingsBoxView* containerView_;
    NSLabel* titleLabel_;
};

} // namespace velmora
