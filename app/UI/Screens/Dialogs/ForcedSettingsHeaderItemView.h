#pragma once

#include "Common/Views/Labels/NSLabel.h"

#include <QVBoxLayout>
#include <QWidget>
#include <string>

namespace velmora {

// The forced-settings window's header: a 17 pt semibold white title over a dimmed
// 13 pt subtitle, 4 points apart.
class ForcedSettingsHeaderItemView : public QWidget {
public:
    ForcedSettingsHeaderItemView(const std::string& title, const std::string& subtitle, QWidget* parent = nullptr);

    NSLabel* titleLabel() const { return titleLabel_; }
    NSLabel* subtitleLabel() const { return subtitleLabel_; }

private:
    NSLabel* titleLabel_;
    NSLabel* subtitleLabel_;
    QVBoxLayout* stackView_;
};

} // namespace velmora
