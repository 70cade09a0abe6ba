#include "UI/Screens/Dialogs/ForcedSettingsChangelogItemView.h"

#include "Common/Logic/Palette.h"
#include "Common/Views/Support/QtStyle.h"
#include "UI/Screens/Dialogs/ForcedSettingsChangelogListItemView.h"

#include <QPainter>
#include <QPainterPath>

namespace velmora {

ForcedSettingsChangelogItemView::ForcedSettingsChangelogItemView(
    const std::vector<ForcedSettingsChangesDataProvider::Changelog>& list, QWidget* parent)
    : QWidget(parent), stackView_(new QVBoxLayout(this)) {
    stackView_->setContentsMargins(16, 16, 16, 16);
    stackView_->setSpacing(16);
    for (const auto& entry : list) stackView_->addWidget(new ForcedSettingsChangelogListItemView(entry));
}

void ForcedSettingsChangelogItemView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    QPainterPath path;
    path.addRoundedRect(box, 4, 4);
    painter.fillPath(path, QtStyle::color(palette::changelogFill.withAlpha(0.3)));
    painter.setPen(QPen(QtStyle::color(Color::white(0.2)), 0.5));
    painter.drawPath(path);
}

} // namespace velmora
