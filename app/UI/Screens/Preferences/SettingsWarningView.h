#pragma once

#include "Common/Views/Labels/NSLabel.h"
#include "UI/Screens/Preferences/SettingsBoxView.h"

#include <QLabel>
#include <QVBoxLayout>
#include <string>
#include <vector>

namespace velmora {

// A warning at the head of a settings screen: the "warning" image beside a title and body
// lines ("b" in a line shows in semibold).
class SettingsWarningView : public QWidget {
public:
    explicit SettingsWarningView(QWidget* parent = nullptr);

    void configure(const std::string& title, const std::vector<std::string>& body);

    SettingsBoxView* containerView() const { return containerView_; }
    QLabel* warningImageView() const { return warningImageView_; }
    QVBoxLayout* textStackView() const { return textStackView_; }
    // The title label and the body lines' labels, in order.
    std::vector<NSLabel*> textLabels() const;

private:
    SettingsBoxView* containerView_;
    QLabel* warningImageView_;
    QVBoxLayout* textStackView_;
    QVBoxLayout* imageColumn_;
};

} // namespace velmora
