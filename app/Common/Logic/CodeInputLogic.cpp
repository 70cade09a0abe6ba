#include "Common/Logic/CodeInputLogic.h"

#include "Common/Logic/Graphemes.h"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace velmora {

namespace {
bool isLetterMarkOrNumber(UChar32 c) {
    switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
        return true;
    default:
        return false;
    }
}
} // namespace

CodeInputLogic::CodeInputLogic(size_t length, Format format) : format_(format), cells_(length) {}

std::string CodeInputLogic::code() const {
    std::string joined;
    for (const auto& cell : cells_) {
        joined += cell;
    }
    return joined;
}

void CodeInputLogic::notify(Event::Kind kind, size_t cell) {
    if (onEvent) {
        onEvent(Event{kind, cell});
    }
}

std::string CodeInputLogic::acceptable(const std::string& text) const {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    icu::UnicodeString kept;
    for (int32_t i = 0; i < unicode.length();) {
        UChar32 c = unicode.char32At(i);
        bool accept = format_ == Format::numeric ? (c >= '0' && c <= '9') : isLetterMarkOrNumber(c);
        if (accept) {
            kept.append(c);
        }
        i = unicode.moveIndex32(i, 1);
    }
    if (isUppercased) {
        kept.toUpper(icu::Locale::getRoot());
    }
    std::string result;
    kept.toUTF8String(result);
    return result;
}

bool CodeInputLogic::handleInput(const std::string& replacement, size_t cell) {
    if (replacement.empty()) {
        return true;
    }
    if (cell >= cells_.size()) {
        return false;
    }
    auto characters = graphemeClusters(acceptable(replacement));
    if (characters.empty()) {
        notify(Event::Kind::invalidCharacter);
        return false;
    }
    const size_t last = cells_.size() - 1;
    if (characters.size() == 1) {
        cells_[cell] = characters.front();
        notify(Event::Kind::change);
        if (cell < last) {
            notify(Event::Kind::focus, cell + 1);
        } else if (isAutoreturnEnabled) {
            notify(Event::Kind::pressReturn);
        }
        return false;
    }
    // A paste or auto-filled code: spread over the cells from this one on.
    size_t index = cell;
    for (const auto& character : characters) {
        if (index > last) {
            break;
        }
        cells_[index] = character;
        ++index;
    }
    size_t lastWritten = index - 1;
    if (lastWritten == last) {
        if (isAutoreturnEnabled) {
            notify(Event::Kind::pressReturn);
        }
    } else {
        notify(Event::Kind::focus, lastWritten + 1);
    }
    notify(Event::Kind::change);
    return false;
}

void CodeInputLogic::handleBackspace(size_t cell) {
    if (cell >= cells_.size()) {
        return;
    }
    if (!cells_[cell].empty()) {
        cells_[cell].clear();
        if (cell >= 1) {
            notify(Event::Kind::focus, cell - 1);
        }
    } else if (cell >= 1) {
        cells_[cell - 1].clear();
        notify(Event::Kind::focus, cell - 1);
    }
    notify(Event::Kind::change);
}

void CodeInputLogic::handleTextChange(size_t, const std::string& text) {
    if (graphemeClusters(text).size() >= 2) {
        handleInput(text, 0);
    }
}

void CodeInputLogic::moveLeft(size_t cell) {
    if (cell >= 1 && cell < cells_.size()) {
        notify(Event::Kind::focus, cell - 1);
    }
}

void CodeInputLogic::moveRight(size_t cell) {
    if (cell + 1 < cells_.size()) {
        notify(Event::Kind::focus, cell + 1);
    }
}

void CodeInputLogic::pressReturn() { notify(Event::Kind::pressReturn); }

std::optional<size_t> CodeInputLogic::firstEmptyCell() const {
    if (cells_.empty()) {
        return std::nullopt;
    }
    for (size_t i = 0; i < cells_.size(); ++i) {
        if (cells_[i].empty()) {
            return i;
        }
    }
    return cells_.size() - 1;
}

void CodeInputLogic::clear() {
    for (auto& cell : cells_) {
        cell.clear();
    }
}

} // namespace velmora
