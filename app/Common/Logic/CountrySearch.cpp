#include "Common/Logic/CountrySearch.h"

#include "platform/text/TextHelpers.h"

#include <algorithm>
#include <sstream>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace velmora {

namespace {
std::string lowered(const std::string& text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    unicode.toLower(icu::Locale::getDefault());
    std::string result;
    unicode.toUTF8String(result);
    return result;
}

std::string caseFolded(const std::string& text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    unicode.foldCase();
    std::string result;
    unicode.toUTF8String(result);
    return result;
}

size_t wordsBeginningWith(const std::string& text, const std::string& prefix) {
    size_t count = 0;
    std::istringstream words(lowered(text));
    std::string word;
    while (std::getline(words, word, ' ')) {
        if (!word.empty() && word.compare(0, prefix.size(), prefix) == 0) {
            ++count;
        }
    }
    return count;
}
} // namespace

std::vector<ListPickerItemPtr> CountrySearch::search(const std::vector<ListPickerItemPtr>& items,
                                                     const std::string& term) const {
    std::string cleaned = term;
    for (const auto& ignored : ignoreChars) {
        if (ignored.empty()) {
            continue;
        }
        for (size_t pos = cleaned.find(ignored); pos != std::string::npos; pos = cleaned.find(ignored, pos)) {
            cleaned.erase(pos, ignored.size());
        }
    }
    if (cleaned.empty()) {
        return items;
    }
    const std::string needle = caseFolded(cleaned);
    const std::string prefix = lowered(cleaned);
    std::vector<std::pair<size_t, ListPickerItemPtr>> matches;
    for (const auto& item : items) {
        if (!item) {
            continue;
        }
        std::string text = item->searchText();
        if (caseFolded(platform::TextHelpers::foldingDiacritics(text)).find(needle) != std::string::npos) {
            matches.emplace_back(wordsBeginningWith(text, prefix), item);
        }
    }
    std::stable_sort(matches.begin(), matches.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<ListPickerItemPtr> result;
    result.reserve(matches.size());
    for (auto& [count, item] : matches) {
        result.push_back(std::move(item));
    }
    return result;
}

} // namespace velmora
