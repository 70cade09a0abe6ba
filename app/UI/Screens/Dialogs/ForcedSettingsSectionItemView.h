#pragma once

#include "Common/Views/Labels/NSLabel.h"

#include <QVBoxLayout>
#include <QWidget>
#include <string>

namespace velmora {

// A section of the forced-settings window: a 13 pt medium white title over a dimmed
// 11 pt subtitle, 2 points apart.
class ForcedSettingsSectionItemView : public QWidget {
public:
    ForcedSettingsSectionItemView(const std::string& title, const std::string& subtitle, QWidget* parent = nullptr);

    NSLabel* titleLabel() const { return titleLabel_; }
    NSLabel* subtitleLabel() const { return subtitleLabel_; }

private:
    NSLabel* titleLabel_;
    NSLabel* subtitleLabel_;
    QVBoxLayout* stackView_;
};

} // namespace velmora
