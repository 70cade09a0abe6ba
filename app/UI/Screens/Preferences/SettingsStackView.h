#pragma once

#include "UI/Screens/Preferences/Logic/SettingsItems.h"

#include <QVBoxLayout>
#include <QWidget>
#include <map>
#include <optional>
#include <vector>

namespace velmora {

// A settings screen's content, built from a list of items: one view per item, in order.
// Setting the list throws every old view away and builds new ones; a screen never patches a
// row in place.
class SettingsStackView : public QWidget {
public:
    using Item = settings::Item;
    using GroupItem = settings::GroupItem;

    explicit SettingsStackView(QWidget* parent = nullptr);

    const std::optional<std::vector<Item>>& items() const { return items_; }
    void setItems(std::vector<Item> items);

    // Builds one item's view and appends it.
    void makeItemView(const Item& item);

    // Space between views: 16 unless a screen sets its own; after a notice 20.
    double spacing() const { return spacing_; }
    void setSpacing(double spacing);
    void setCustomSpacing(double spacing, QWidget* after);
    double spacingAfter(QWidget* view) const;

    const std::vector<QWidget*>& arrangedSubviews() const { return arranged_; }
    void addArrangedSubview(QWidget* view);
    void removeAllArrangedSubviews();

private:
    void relayout();

    std::optional<std::vector<Item>> items_;
    QVBoxLayout* layout_;
    std::vector<QWidget*> arranged_;
    std::map<QWidget*, double> customSpacing_;
    double spacing_ = 16.0;
};

} // namespace velmora
