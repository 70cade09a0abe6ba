#include "UI/Screens/Onboarding/EnvironmentSelectorView.h"

#include "Common/Views/Support/WindowTheme.h"
#include "Core/LocalizedString.h"

#include <QHBoxLayout>

namespace velmora {

EnvironmentSelectorView::EnvironmentSelectorView(std::shared_ptr<AppSettings> environmentStorable, QWidget* parent)
    : QWidget(parent), environmentStorable_(std::move(environmentStorable)), invisible_(new QPushButton(this)),
      selector_(new QComboBox(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    invisible_->setFlat(true);
    invisible_->setFixedSize(24, 24);
    invisible_->setFocusPolicy(Qt::NoFocus);
    invisible_->setStyleSheet("QPushButton { border: none; background: transparent; }");
    layout->addWidget(invisible_);
    selector_->addItem(QString::fromStdString(localizedString("environment_production")), 0);
    selector_->addItem(QString::fromStdString(localizedString("environment_test")), 1);
    selector_->setCurrentIndex(environmentStorable_ && environmentStorable_->isTestEnvironment() ? 1 : 0);
    selector_->hide();
    layout->addWidget(selector_);
    layout->addStretch(1);
    // Styled when revealed: the window's style sheet parsed for a selector that stays hidden
    // on nearly every start cost the onboarding window memory for nothing.
    connect(invisible_, &QPushButton::clicked, this, [this] {
        if (!selector_->isVisibleTo(this)) WindowTheme::styleControl(selector_);
        selector_->show();
    });
    connect(selector_, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
        if (index < 0 || !environmentStorable_) return;
        environmentStorable_->setIsTestEnvironment(selector_->itemData(index).toInt() == 1);
    });
}

} // namespace velmora
