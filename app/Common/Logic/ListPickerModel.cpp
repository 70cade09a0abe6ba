/*
 * Keeps the full list apart from the items shown; each change of the latter passes through
 * setFiltered, which fires onReload.
 */
#include "Common/Logic/ListPickerModel.h"

#include <algorithm>

namespace velmora {

ListPickerModel::ListPickerModel(std::shared_ptr<const SearchEngine> engine) : engine_(std::move(engine)) {}

void ListPickerModel::present(std::vector<ListPickerItemPtr> items) {
    listItems_ = items;
    setFiltered(std::move(items));
}

void ListPickerModel::setSearchTerm(const std::string& term) {
    searchTerm_ = term;
    // Always searches the full list, so a shorter term brings items back. Without an engine
    // everything is shown.
    setFiltered(engine_ ? engine_->search(listItems_, term) : listItems_);
}

void ListPickerModel::setFiltered(std::vector<ListPickerItemPtr> items) {
    filtered_ = std::move(items);
    if (onReload) {
        onReload();
    }
}

void ListPickerModel::select(std::optional<size_t> row) {
    if (!row || *row >= filtered_.size()) {
        return;
    }
    // Holds its own reference, because the callbacks may replace filtered_ while the item is in
    // use.
    ListPickerItemPtr item = filtered_[*row];
    if (completionHandler) {
        completionHandler(item);
    }
    if (onClearSearchField) {
        onClearSearchField();
    }
    setSearchTerm("");
}

double ListPickerModel::listHeight(size_t rows) { return rowHeight * static_cast<double>(std::min(rows, visibleRows)); }

} // namespace velmora
