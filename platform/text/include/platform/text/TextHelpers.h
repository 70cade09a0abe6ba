#pragma once

#include <compare>
#include <string>
#include <string_view>

namespace platform {

// Text rules the system relies on, with the platform's semantics. All texts are UTF-8.
class TextHelpers {
public:
    // The sets of characters that trimming knows by name: whitespaces are the Unicode space
    // separators and tab; newlines are U+000A-U+000D, U+0085, U+2028 and U+2029.
    enum class CharacterSet { whitespaces, newlines, whitespacesAndNewlines };

    // A text's truth value: after leading white space, an optional "+" or "-" and any
    // zeros, true when the next character is Y, y, T, t or a digit 1-9; otherwise false.
    static bool boolValue(std::string_view text);

    // Numeric text comparison: runs of ASCII digits compare by their value, other characters
    // one by one, and a text that is a prefix of the other is the smaller
    // ("1.10.0" > "1.9.5", "1.2" < "1.2.0", "1.01" == "1.1").
    static std::strong_ordering compareNumeric(std::string_view lhs, std::string_view rhs);

    // Removes accents and other combining marks, keeping case ("Jūratė" gives "Jurate").
    static std::string foldingDiacritics(std::string_view text);
    // Transliterates any script to Latin ("Иван" gives "Ivan"); the text unchanged if ICU fails.
    static std::string transliteratingToLatin(std::string_view text);

    // Canonical composition (NFC): a decomposed "e" + U+0301 and a precomposed "é" give the
    // same bytes. Invalid UTF-8 sequences become U+FFFD.
    static std::string canonicallyComposed(std::string_view text);

    static std::string trimming(std::string_view text, CharacterSet set);
    // Trims the code points listed in characters.
    static std::string trimming(std::string_view text, std::u32string_view characters);
    static bool isMember(char32_t character, CharacterSet set);
};

} // namespace platform
