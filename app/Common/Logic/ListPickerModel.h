#pragma once

#include "Common/Logic/Searchable.h"

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

// The list picker's state: all items, the search term, the items shown, and the order
// in which a choice is handed out.
class ListPickerModel {
public:
    static constexpr double rowHeight = 32;
    static constexpr size_t visibleRows = 4;
    // Above the list: 6 above the search row, 20 for it, 5 below it, 1 for the separator.
    static constexpr double headerHeight = 32;

    explicit ListPickerModel(std::shared_ptr<const SearchEngine> engine);

    // Called after every change of the items shown.
    std::function<void()> onReload;
    // Receives the chosen item.
    std::function<void(const ListPickerItemPtr&)> completionHandler;
    // Empties the search field (after a choice).
    std::function<void()> onClearSearchField;

    // A fresh list: every item shown, in order.
    void present(std::vector<ListPickerItemPtr> items);
    void setSearchTerm(const std::string& term);
    const std::string& searchTerm() const { return searchTerm_; }
    const std::vector<ListPickerItemPtr>& listItems() const { return listItems_; }
    const std::vector<ListPickerItemPtr>& filteredListItems() const { return filtered_; }

    // Chooses row i of the items shown: the completion first, then the search field is
    // emptied and the term cleared (which filters again). A row out of range does nothing.
    void select(std::optional<size_t> row);

    // 32 points a row, at most four rows visible: 0, 32, 64, 96 or 128.
    double listHeight() const { return listHeight(filtered_.size()); }
    static double listHeight(size_t rows);
    double pickerHeight() const { return headerHeight + listHeight(); }

private:
    void setFiltered(std::vector<ListPickerItemPtr> items);

    std::shared_ptr<const SearchEngine> engine_;
    std::string searchTerm_;
    std::vector<ListPickerItemPtr> listItems_;
    std::vector<ListPickerItemPtr> filtered_;
};

} // namespace velmora
