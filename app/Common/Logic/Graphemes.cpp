/*
 * Splits UTF-8 text into characters by converting it to UTF-16, walking ICU's boundaries and
 * converting each span back. The prefix is built from that same split, so a cut does not fall
 * inside a cluster.
 */
#include "Common/Logic/Graphemes.h"

#include <memory>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

namespace velmora {

std::vector<std::string> graphemeClusters(std::string_view text) {
    std::vector<std::string> clusters;
    if (text.empty()) {
        return clusters;
    }
    // The indices below count UTF-16 units of this string, not bytes of text, and must not be used
    // on text.
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !iterator) {
        // Without ICU's rules every code point counts as one character.
        for (int32_t i = 0; i < unicode.length();) {
            int32_t next = unicode.moveIndex32(i, 1);
            std::string piece;
            unicode.tempSubStringBetween(i, next).toUTF8String(piece);
            clusters.push_back(piece);
            i = next;
        }
        return clusters;
    }
    iterator->setText(unicode);
    int32_t start = iterator->first();
    // Each boundary ends one cluster and starts the next: "e", a combining accent and "x" give
    // boundaries 0, 2 and 3, so two clusters.
    for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; start = end, end = iterator->next()) {
        std::string piece;
        unicode.tempSubStringBetween(start, end).toUTF8String(piece);
        clusters.push_back(piece);
    }
    return clusters;
}

std::string prefixClusters(std::string_view text, size_t count) {
    auto clusters = graphemeClusters(text);
    std::string result;
    // A count past the end returns the whole text.
    for (size_t i = 0; i < clusters.size() && i < count; ++i) {
        result += clusters[i];
    }
    return result;
}

} // namespace velmora
