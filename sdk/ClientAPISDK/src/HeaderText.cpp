/*
 * Reduces UTF-8 text to printable ASCII. Text that is already plain comes back unchanged without
 * touching ICU; otherwise marks are stripped, other scripts are rewritten in Latin letters, and
 * bytes still outside 0x20 to 0x7E are dropped. The result can therefore be shorter than the
 * input, or even empty.
 */
#include "ClientAPISDK/HeaderText.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <memory>

namespace clientapi {

namespace {

bool isPrintableASCII(unsigned char c) { return c >= 0x20 && c < 0x7F; }

// ICU transliterators are not safe for concurrent use; each thread keeps its own pair.
struct Transliterators {
    std::unique_ptr<icu::Transliterator> fold;
    std::unique_ptr<icu::Transliterator> toLatin;

    Transliterators() {
        UErrorCode status = U_ZERO_ERROR;
        fold.reset(icu::Transliterator::createInstance("NFD; [:Nonspacing Mark:] Remove; NFC", UTRANS_FORWARD, status));
        if (U_FAILURE(status)) fold.reset();
        // ICU calls return at once when handed a failed status, so without this reset a failed
        // fold would also cost us toLatin. A null pointer makes asciiHeaderText skip that step.
        status = U_ZERO_ERROR;
        toLatin.reset(icu::Transliterator::createInstance("Any-Latin", UTRANS_FORWARD, status));
        if (U_FAILURE(status)) toLatin.reset();
    }
};

Transliterators& threadTransliterators() {
    thread_local Transliterators transliterators;
    return transliterators;
}

} // namespace

std::string asciiHeaderText(std::string_view text) {
    bool plain = true;
    for (unsigned char c : text) plain = plain && isPrintableASCII(c);
    if (plain) return std::string(text);

    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    auto& transliterators = threadTransliterators();
    // Folding first: letters the transliteration itself gives marks lose them at the filter.
    if (transliterators.fold) transliterators.fold->transliterate(unicode);
    if (transliterators.toLatin) {
        icu::UnicodeString latin(unicode);
        transliterators.toLatin->transliterate(latin);
        unicode = latin;
    }
    std::string utf8;
    unicode.toUTF8String(utf8);
    std::string result;
    result.reserve(utf8.size());
    // Bytes of a multi-byte UTF-8 character are all 0x80 or above, so a character that is still
    // not ASCII vanishes whole. CR and LF are dropped here too.
    for (unsigned char c : utf8) {
        if (isPrintableASCII(c)) result.push_back(static_cast<char>(c));
    }
    return result;
}

} // namespace clientapi
