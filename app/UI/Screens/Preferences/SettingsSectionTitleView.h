#pragma once

#include "Common/Views/Labels/NSLabel.h"

#include <QWidget>
#include <optional>
#include <string>

namespace velmora {

// A section's title, in the section-title style, optionally inset from the leading edge.
class SettingsSectionTitleView : public QWidget {
public:
    SettingsSectionTitleView(const std::string& title, std::optional<double> inset, QWidget* parent = nullptr);

    NSLabel* titleLabel() const { return titleLabel_; }
    std::optional<double> inset() const { return inset_; }

private:
    std::optional<double> inset_;
    NSLabel* titleLabel_;
};

} // namespace velmora
