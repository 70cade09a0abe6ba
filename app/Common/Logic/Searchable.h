#pragma once

#include <memory>
#include <string>
#include <vector>

namespace velmora {

// What a search engine matches against.
class Searchable {
public:
    virtual ~Searchable() = default;
    virtual std::string searchText() const = 0;
};

// A row of the list picker.
class ListPickerItem : public Searchable {
public:
    virtual std::string title() const = 0;
    virtual std::string subtitle() const = 0;
};

using ListPickerItemPtr = std::shared_ptr<const ListPickerItem>;

// Chooses and orders the items that match a term.
class SearchEngine {
public:
    virtual ~SearchEngine() = default;
    virtual std::vector<ListPickerItemPtr> search(const std::vector<ListPickerItemPtr>& items,
                                                  const std::string& term) const = 0;
};

} // namespace velmora
