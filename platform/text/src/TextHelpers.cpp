/*
 * Trims, compares, reads truth values and strips or converts characters in UTF-8 text. Trimming
 * and truth values walk the bytes one code point at a time and stop at an invalid sequence;
 * numeric comparison works on bytes alone. Accent folding, Latin transliteration and composition
 * go through ICU's UTF-16 strings and back, and return the input unchanged when ICU reports an
 * error in setting up or normalizing. The ICU transliterators are the state kept between calls,
 * held per thread.
 */
#include "platform/text/TextHelpers.h"

#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <functional>
#include <memory>

namespace platform {

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Decodes the code point that starts at offset; an invalid sequence gives a negative value.
UChar32 codePointAt(std::string_view text, int32_t& offset) {
    UChar32 c = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // The offset moves past an invalid sequence too, so callers pass a copy and take it over once
    // they accept the character.
    U8_NEXT(bytes, offset, static_cast<int32_t>(text.size()), c);
    return c;
}

// The mirror of codePointAt: offset is the end of a character, must be above zero, and moves back
// to that character's start.
UChar32 codePointBefore(std::string_view text, int32_t& offset) {
    UChar32 c = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    U8_PREV(bytes, 0, offset, c);
    return c;
}

// Narrows the text from both ends while member accepts the characters. Invalid bytes are kept, as
// they count as no member.
std::string trimmingIf(std::string_view text, const std::function<bool(char32_t)>& member) {
    int32_t begin = 0;
    const auto size = static_cast<int32_t>(text.size());
    while (begin < size) {
        int32_t next = begin;
        const UChar32 c = codePointAt(text, next);
        if (c < 0 || !member(static_cast<char32_t>(c))) {
            break;
        }
        begin = next;
    }
    int32_t end = size;
    // Stopping at begin keeps the two ends from crossing: a text made up of members gives an empty
    // string.
    while (end > begin) {
        int32_t previous = end;
        const UChar32 c = codePointBefore(text, previous);
        if (c < 0 || !member(static_cast<char32_t>(c))) {
            break;
        }
        end = previous;
    }
    return std::string(text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

// ICU transliterators are not safe to share between threads: one per thread and rule.
std::string transliterate(std::string_view text, const char* rules) {
    thread_local std::unique_ptr<icu::Transliterator> folding, latin;
    // The slot is picked by the first letter of the rules, 'N' for folding and anything else for
    // Latin. A further rule set needs its own slot, or it would get whichever transliterator was
    // built first.
    auto& slot = rules[0] == 'N' ? folding : latin;
    if (!slot) {
        UErrorCode status = U_ZERO_ERROR;
        slot.reset(icu::Transliterator::createInstance(icu::UnicodeString(rules, -1, US_INV), UTRANS_FORWARD, status));
        if (U_FAILURE(status)) {
            // An empty slot makes the next call try again instead of using a failed
            // transliterator.
            slot.reset();
            return std::string(text);
        }
    }
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    slot->transliterate(unicode);
    std::string result;
    unicode.toUTF8String(result);
    return result;
}

// Decomposing splits "é" into "e" and U+0301, the mark is removed, and the rest is composed again.
// A letter with no decomposition, such as "ø", stays as it is.
constexpr const char* kFoldingRules = "NFD; [:Nonspacing Mark:] Remove; NFC";
constexpr const char* kLatinRules = "Any-Latin";
} // namespace

bool TextHelpers::isMember(char32_t c, CharacterSet set) {
    const bool newline = (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
    // Tab is a control character in Unicode, not a space separator, so it is named separately.
    const bool space = c == '\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
    switch (set) {
    case CharacterSet::whitespaces:
        return space;
    case CharacterSet::newlines:
        return newline;
    case CharacterSet::whitespacesAndNewlines:
        return space || newline;
    }
    return false;
}

// " -007" passes the blank, the sign and the zeros and is true at '7'; "0.5" stops at '.' and is
// false.
bool TextHelpers::boolValue(std::string_view text) {
    int32_t offset = 0;
    const auto size = static_cast<int32_t>(text.size());
    while (offset < size) {
        int32_t next = offset;
        const UChar32 c = codePointAt(text, next);
        if (c < 0 || !isMember(static_cast<char32_t>(c), CharacterSet::whitespacesAndNewlines)) {
            break;
        }
        offset = next;
    }
    auto rest = text.substr(static_cast<size_t>(offset));
    // One sign at most is skipped, so "+-1" stops at '-' and is false.
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        rest.remove_prefix(1);
    }
    while (!rest.empty() && rest.front() == '0') {
        rest.remove_prefix(1);
    }
    if (rest.empty()) {
        return false;
    }
    const char c = rest.front();
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// "1.10.0" against "1.9.5" agrees on "1." and then meets runs of two digits and one, so the first
// is greater. Equal does not mean identical: "1.01" and "1.1" differ in their bytes.
std::strong_ordering TextHelpers::compareNumeric(std::string_view lhs, std::string_view rhs) {
    size_t i = 0, j = 0;
    while (i < lhs.size() && j < rhs.size()) {
        if (isDigit(lhs[i]) && isDigit(rhs[j])) {
            // Compare the two digit runs by value: without leading zeros, the longer run is
            // the larger number; equal lengths compare digit by digit.
            size_t a = i, b = j;
            while (a < lhs.size() && lhs[a] == '0') ++a;
            while (b < rhs.size() && rhs[b] == '0') ++b;
            // A run of zeros has no digits left here, so "0" and "00" are equal and a missing
            // digit never reads past the text.
            size_t aEnd = a, bEnd = b;
            while (aEnd < lhs.size() && isDigit(lhs[aEnd])) ++aEnd;
            while (bEnd < rhs.size() && isDigit(rhs[bEnd])) ++bEnd;
            if (auto byLength = (aEnd - a) <=> (bEnd - b); byLength != 0) {
                return byLength;
            }
            if (auto byDigits = lhs.substr(a, aEnd - a) <=> rhs.substr(b, bEnd - b); byDigits != 0) {
                return byDigits;
            }
            // The two positions move separately, since equal numbers may have different counts of
            // leading zeros.
            i = aEnd;
            j = bEnd;
            continue;
        }
        // UTF-8 bytes order like the code points they encode.
        const auto a = static_cast<unsigned char>(lhs[i]), b = static_cast<unsigned char>(rhs[j]);
        if (a != b) {
            return a <=> b;
        }
        ++i;
        ++j;
    }
    // One text at least has ended here. The one with characters left counts as 1 and is greater;
    // for "1.2" and "1.2.0" this is 0 against 1, so less.
    return (lhs.size() - i == 0 ? 0 : 1) <=> (rhs.size() - j == 0 ? 0 : 1);
}

std::string TextHelpers::foldingDiacritics(std::string_view text) { return transliterate(text, kFoldingRules); }

std::string TextHelpers::canonicallyComposed(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    if (U_FAILURE(status) || !nfc) return std::string(text);
    // Most names are composed already; the quick check spares the copy.
    if (nfc->isNormalized(source, status) && U_SUCCESS(status)) {
        // Written from the converted text, not copied from the input, so that invalid bytes become
        // U+FFFD on this path as well.
        std::string out;
        source.toUTF8String(out);
        return out;
    }
    // ICU calls do nothing when handed a failed status, so an error from the check must be cleared
    // before normalizing.
    status = U_ZERO_ERROR;
    icu::UnicodeString composed = nfc->normalize(source, status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    composed.toUTF8String(out);
    return out;
}

std::string TextHelpers::transliteratingToLatin(std::string_view text) { return transliterate(text, kLatinRules); }

std::string TextHelpers::trimming(std::string_view text, CharacterSet set) {
    return trimmingIf(text, [set](char32_t c) { return isMember(c, set); });
}

// The lambda holds a view of characters, which has to stay valid for the length of this call and
// no longer.
std::string TextHelpers::trimming(std::string_view text, std::u32string_view characters) {
    return trimmingIf(text, [characters](char32_t c) { return characters.find(c) != std::u32string_view::npos; });
}

} // namespace platform
