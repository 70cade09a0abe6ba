#pragma once

#include "UI/Screens/Main/Logic/MainListRow.h"

#include <optional>
#include <string>
#include <vector>

namespace velmora {

// Dragging rows inside the pinned section: only pinned rows leave the list as a drag (their
// row number as decimal text under "gateway.pin"), only drops between rows are moves, and
// a drop lands only on another pinned row.
class MainListDropRules {
public:
    static constexpr const char* pasteboardType = "gateway.pin";

    struct Move {
        int originRow = 0;
        int destinationRow = 0;
        // Positions within the pinned section, as the reorder action takes them.
        int originIndex = 0;
        int destinationIndex = 0;
        friend bool operator==(const Move&, const Move&) = default;
    };

    // The text a drag of this row carries; none for rows that cannot be dragged.
    static std::optional<std::string> pasteboardText(const std::vector<MainListRow>& items, int row);
    // A drop between rows (above the proposed row) is a move; a drop onto a row is refused.
    static bool validateDrop(bool dropAbove) { return dropAbove; }
    // The move a dropped text makes when it lands above the proposed row; none refuses it.
    static std::optional<Move> acceptDrop(const std::vector<MainListRow>& items, const std::optional<std::string>& text,
                                          int proposedRow);
};

} // namespace velmora
