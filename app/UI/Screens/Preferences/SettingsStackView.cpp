#include "UI/Screens/Preferences/SettingsStackView.h"

#include "Common/Views/Support/ViewHelpers.h"
#include "UI/Screens/Preferences/SettingsBoxView.h"
#include "UI/Screens/Preferences/SettingsDropdownItemView.h"
#include "UI/Screens/Preferences/SettingsInfoItemView.h"
#include "UI/Screens/Preferences/SettingsNotificationView.h"
#include "UI/Screens/Preferences/SettingsRadioItemView.h"
#include "UI/Screens/Preferences/SettingsSectionTitleView.h"
#include "UI/Screens/Preferences/SettingsToggleItemView.h"
#include "UI/Screens/Preferences/SettingsWarningView.h"

namespace velmora {

namespace {

constexpr double noticeSpacing = 20.0;

QWidget* makeRow(const settings::GroupItem& row) {
    using GroupItem = settings::GroupItem;
    struct Visitor {
        QWidget* operator()(const GroupItem::Title& item) const {
            return new SettingsSectionTitleView(item.title, std::nullopt);
        }
        QWidget* operator()(const GroupItem::Info& item) const { return new SettingsInfoItemView(item.message); }
        QWidget* operator()(const GroupItem::Toggle& item) const {
            return new SettingsToggleItemView(item.title, item.description, item.style, item.isOn, item.enabled,
                                              item.action);
        }
        QWidget* operator()(const GroupItem::Radio& item) const {
            return new SettingsRadioItemView(item.title, item.description, item.isOn, item.enabled, item.action);
        }
        QWidget* operator()(const GroupItem::Dropdown& item) const {
            return new SettingsDropdownItemView(item.title, item.items, item.selectedItem, item.onSelectionChange);
        }
        QWidget* operator()(const GroupItem::Separator&) const {
            auto* line = ViewHelpers::makeColoredView(ThemeColors::rowSeparator);
            line->setFixedHeight(1);
            return line;
        }
    };
    return std::visit(Visitor{}, row.value);
}

} // namespace

SettingsStackView::SettingsStackView(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    relayout();
}

void SettingsStackView::setItems(std::vector<Item> items) {
    removeAllArrangedSubviews();
    for (const auto& item : items) {
        makeItemView(item);
    }
    items_ = std::move(items);
}

void SettingsStackView::makeItemView(const Item& item) {
    if (const auto* notification = item.as<Item::Notification>()) {
        auto* view = new SettingsNotificationView(notification->message);
        addArrangedSubview(view);
        setCustomSpacing(noticeSpacing, view);
    } else if (const auto* warning = item.as<Item::Warning>()) {
        auto* view = new SettingsWarningView;
        view->configure(warning->title, warning->body);
        addArrangedSubview(view);
        setCustomSpacing(noticeSpacing, view);
    } else if (const auto* group = item.as<Item::Group>()) {
        if (group->title) addArrangedSubview(new SettingsSectionTitleView(*group->title, 10.0));
        auto* box = new SettingsBoxView;
        auto* inner = new QVBoxLayout;
        inner->setContentsMargins(0, 0, 0, 0);
        inner->setSpacing(8);
        for (const auto& row : group->items) {
            inner->addWidget(makeRow(row));
        }
        box->contentLayout()->addLayout(inner);
        addArrangedSubview(box);
    }
}

void SettingsStackView::setSpacing(double spacing) {
    spacing_ = spacing;
    relayout();
}

void SettingsStackView::setCustomSpacing(double spacing, QWidget* after) {
    customSpacing_[after] = spacing;
    relayout();
}

double SettingsStackView::spacingAfter(QWidget* view) const {
    auto found = customSpacing_.find(view);
    return found == customSpacing_.end() ? spacing_ : found->second;
}

void SettingsStackView::addArrangedSubview(QWidget* view) {
    view->setParent(this);
    arranged_.push_back(view);
    relayout();
    view->show();
}

void SettingsStackView::removeAllArrangedSubviews() {
    for (QWidget* view : arranged_) {
        view->hide();
        view->setParent(nullptr);
        view->deleteLater();
    }
    arranged_.clear();
    customSpacing_.clear();
    relayout();
}

void SettingsStackView::relayout() {
    // The layout holds the views with explicit gaps, so one gap may differ from the rest.
    while (QLayoutItem* entry = layout_->takeAt(0)) {
        delete entry;
    }
    for (size_t index = 0; index < arranged_.size(); ++index) {
        if (index > 0) layout_->addSpacing(static_cast<int>(spacingAfter(arranged_[index - 1])));
        layout_->addWidget(arranged_[index]);
    }
    layout_->addStretch(1);
}

} // namespace velmora
