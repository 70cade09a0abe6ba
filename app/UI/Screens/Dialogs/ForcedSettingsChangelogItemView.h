#pragma once

#include "UI/Screens/Dialogs/Logic/ForcedSettingsChangesDataProvider.h"

#include <QVBoxLayout>
#include <QWidget>
#include <vector>

namespace velmora {

// A framed list of changed settings: a box with a 4-point corner radius, a thin white
// border and a faint fill, its entries 16 points apart and 16 in from every edge.
class ForcedSettingsChangelogItemView : public QWidget {
public:
    explicit ForcedSettingsChangelogItemView(const std::vector<ForcedSettingsChangesDataProvider::Changelog>& list,
                                             QWidget* parent = nullptr);

    QVBoxLayout* stackView() const { return stackView_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* stackView_;
};

} // namespace velmora
