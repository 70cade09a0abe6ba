#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// What a one-character-per-cell code entry does with typing, pasting and deleting. The
// cells' texts live here; the widget mirrors them and moves the focus when told.
class CodeInputLogic {
public:
    enum class Format { numeric, alphanumeric };

    struct Event {
        enum class Kind { change, pressReturn, invalidCharacter, focus };
        Kind kind;
        size_t cell = 0; // the cell to focus, for focus
        friend bool operator==(const Event&, const Event&) = default;
    };

    CodeInputLogic(size_t length, Format format);

    bool isUppercased = false;
    bool isAutoreturnEnabled = false;
    // Receives every event in the order it happens.
    std::function<void(const Event&)> onEvent;

    size_t length() const { return cells_.size(); }
    Format format() const { return format_; }
    const std::vector<std::string>& cells() const { return cells_; }
    // The cells' texts joined.
    std::string code() const;

    // Text typed or pasted into a cell. Answers whether the toolkit may apply it itself,
    // which is only so for a deletion (empty text); everything else is placed here: only
    // digits (numeric) or Unicode letters, marks and numbers (alphanumeric) are kept, one
    // character (grapheme cluster) per cell from the given one on.
    bool handleInput(const std::string& replacement, size_t cell);
    // Backspace in a cell, before the toolkit's own deletion.
    void handleBackspace(size_t cell);
    // Text that reached a cell around handleInput (auto-fill): two or more characters are
    // taken as typed into the first cell; fewer change nothing.
    void handleTextChange(size_t cell, const std::string& text);
    void moveLeft(size_t cell);
    void moveRight(size_t cell);
    void pressReturn();

    // The first empty cell, else the last; nothing without cells.
    std::optional<size_t> firstEmptyCell() const;
    // Empties every cell without reporting a change.
    void clear();

private:
    std::string acceptable(const std::string& text) const;
    void notify(Event::Kind kind, size_t cell = 0);

    Format format_;
    std::vector<std::string> cells_;
};

} // namespace velmora
