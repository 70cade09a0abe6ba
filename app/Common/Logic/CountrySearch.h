#pragma once

#include "Common/Logic/Searchable.h"

#include <string>
#include <vector>

namespace velmora {

// The country picker's search: texts of ignoreChars are removed from the term; an empty
// term gives the list unchanged. Otherwise the items whose search text, accents removed,
// holds the term ignoring case, ordered by how many of their words begin with the term
// (most first, ties in list order).
class CountrySearch final : public SearchEngine {
public:
    explicit CountrySearch(std::vector<std::string> ignoreChars = {}) : ignoreChars(std::move(ignoreChars)) {}

    std::vector<std::string> ignoreChars;

    std::vector<ListPickerItemPtr> search(const std::vector<ListPickerItemPtr>& items,
                                          const std::string& term) const override;
};

} // namespace velmora
