#include "UI/Screens/Main/Logic/MainListDropRules.h"

#include <cctype>
#include <charconv>

namespace velmora {

namespace {

bool isPinnedRow(const std::vector<MainListRow>& items, long long row) {
    return row >= 0 && row < static_cast<long long>(items.size()) &&
           items[static_cast<size_t>(row)].kind == MainListRow::Kind::pinnedShared;
}

// A decimal integer with an optional sign, nothing else.
std::optional<long long> decimal(const std::string& text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.size() > 18) return std::nullopt;
    long long value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return negative ? -value : value;
}

} // namespace

std::optional<std::string> MainListDropRules::pasteboardText(const std::vector<MainListRow>& items, int row) {
    if (!isPinnedRow(items, row)) return std::nullopt;
    return std::to_string(row);
}

std::optional<MainListDropRules::Move> MainListDropRules::acceptDrop(const std::vector<MainListRow>& items,
                                                                     const std::optional<std::string>& text,
                                                                     int proposedRow) {
    if (!text) return std::nullopt;
    auto origin = decimal(*text);
    if (!origin || !isPinnedRow(items, *origin)) return std::nullopt;
    long long destination = proposedRow;
    if (*origin < destination) destination -= 1;
    if (!isPinnedRow(items, destination)) return std::nullopt;
    Move move;
    move.originRow = static_cast<int>(*origin);
    move.destinationRow = static_cast<int>(destination);
    move.originIndex = items[static_cast<size_t>(move.originRow)].index;
    move.destinationIndex = items[static_cast<size_t>(move.destinationRow)].index;
    return move;
}

} // namespace velmora
