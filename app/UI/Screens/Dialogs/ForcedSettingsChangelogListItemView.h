#pragma once

#include "Common/Views/Labels/NSLabel.h"
#include "UI/Screens/Dialogs/Logic/ForcedSettingsChangesDataProvider.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace velmora {

// One changed setting: its icon beside a 13 pt medium white title over an 11 pt dimmed
// message whose <b> words show in full white.
class ForcedSettingsChangelogListItemView : public QWidget {
public:
    explicit ForcedSettingsChangelogListItemView(const ForcedSettingsChangesDataProvider::Changelog& entry,
                                                 QWidget* parent = nullptr);

    NSLabel* titleLabel() const { return titleLabel_; }
    NSLabel* messageLabel() const { return messageLabel_; }
    QLabel* imageView() const { return imageView_; }

private:
    NSLabel* titleLabel_;
    NSLabel* messageLabel_;
    QLabel* imageView_;
    QVBoxLayout* verticalStackView_;
    QHBoxLayout* horizontalStackView_;
};

} // namespace velmora
