#include "UI/Screens/Dialogs/ForcedSettingsChangesViewController.h"

#include "Core/LocalizedString.h"
#include "UI/Screens/Dialogs/BasicWindow.h"
#include "UI/Screens/Dialogs/ForcedSettingsChangelogItemView.h"
#include "UI/Screens/Dialogs/ForcedSettingsHeaderItemView.h"
#include "UI/Screens/Dialogs/ForcedSettingsSectionItemView.h"
#include "Common/Views/Support/ViewHelpers.h"

#include <QHBoxLayout>
#include <QPointer>

namespace velmora {

namespace {
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;
} // namespace

ForcedSettingsChangesViewController::ForcedSettingsChangesViewController(
    std::shared_ptr<ForcedSettingsChangesDataProvider> dataProvider,
    std::shared_ptr<ForcedSettingsChangesActionsHandler> actionsHandler, QWidget* parent)
    : QWidget(parent), stackView_(new QVBoxLayout(this)), dataProvider_(std::move(dataProvider)),
      actionsHandler_(std::move(actionsHandler)) {
    ViewHelpers::setBackground(this, BasicWindow::backgroundColor);
    setFixedWidth(contentWidth);
    stackView_->setContentsMargins(40, 40, 40, 40);
    stackView_->setSpacing(0);

    const auto items = dataProvider_->items();
    for (size_t i = 0; i < items.size(); ++i) {
        // 24 points between rows, 8 after a section title.
        const bool afterSection = i > 0 && std::holds_alternative<ForcedSettingsChangesDataProvider::Section>(items[i - 1]);
        if (i > 0) stackView_->addSpacing(afterSection ? 8 : 24);
        std::visit(Overloaded{
                       [&](const ForcedSettingsChangesDataProvider::Header& header) {
                           stackView_->addWidget(new ForcedSettingsHeaderItemView(header.title, header.subtitle));
                       },
                       [&](const ForcedSettingsChangesDataProvider::Section& section) {
                           stackView_->addWidget(new ForcedSettingsSectionItemView(section.title, section.subtitle));
                       },
                       [&](const ForcedSettingsChangesDataProvider::ChangelogList& list) {
                           stackView_->addWidget(new ForcedSettingsChangelogItemView(list.list));
                       },
                       [&](const ForcedSettingsChangesDataProvider::CloseButton&) { stackView_->addWidget(makeButtonRow()); },
                   },
                   items[i]);
    }
}

QWidget* ForcedSettingsChangesViewController::makeButtonRow() {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    closeButton_ = new RoundedCTAButton(RoundedCTAButton::Style::tertiary);
    closeButton_->setTitle(localizedString("close"));
    settingsButton_ = new RoundedCTAButton(RoundedCTAButton::Style::primary);
    settingsButton_->setTitle(localizedString("settings"));
    // Both 28 high; "close" as wide as "settings".
    const int buttonWidth = std::max({settingsButton_->sizeHint().width(), closeButton_->sizeHint().width(), 96});
    for (auto* button : {closeButton_, settingsButton_}) button->setFixedSize(buttonWidth, 28);
    layout->addStretch(1);
    layout->addWidget(closeButton_);
    layout->addWidget(settingsButton_);
    connect(closeButton_, &QAbstractButton::clicked, this, [this] { onCloseButtonClicked(); });
    connect(settingsButton_, &QAbstractButton::clicked, this, [this] { onSettingsButtonClicked(); });
    return row;
}

void ForcedSettingsChangesViewController::onCloseButtonClicked() {
    if (auto* w = window(); w && w != this) w->close();
}

void ForcedSettingsChangesViewController::onSettingsButtonClicked() {
    // The handler outlives the window, which may delete this view when it closes.
    auto handler = actionsHandler_;
    if (auto* w = window(); w && w != this) w->close();
    if (handler) handler->openSettings();
}

ForcedSettingsChangesViewController* makeForcedSettingsChangesViewController(
    const OrganizationSettingsChange& change, std::weak_ptr<ForcedSettingsChangesActionsHandlerDelegate> delegate) {
    auto handler = std::make_shared<ForcedSettingsChangesActionsHandler>(std::move(delegate));
    auto provider = std::make_shared<ForcedSettingsChangesDataProvider>(change);
    return new ForcedSettingsChangesViewController(std::move(provider), std::move(handler));
}

} // namespace velmora
