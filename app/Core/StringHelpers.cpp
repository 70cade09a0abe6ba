#include "Core/StringHelpers.h"

#include <sodium.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <vector>

namespace velmora {

namespace {
constexpr std::string_view kAlphanumerics = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
} // namespace

CharacterSet whitespacesAndNewlines() {
    return [](char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; };
}

std::string replacingLastComponent(const std::string& text, const std::string& newComponent) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t dot = text.find('.', start);
        if (dot == std::string::npos) dot = text.size();
        if (dot > start) pieces.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
    if (!pieces.empty()) pieces.pop_back();
    pieces.push_back(newComponent);
    std::string result;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) result += '.';
        result += pieces[i];
    }
    return result;
}

std::string trimWithCharacterSet(const std::string& text, const std::optional<CharacterSet>& set) {
    if (!set || !*set) return text;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    // Byte offsets of the first and one past the last character outside the set.
    int32_t first = -1;
    int32_t end = 0;
    for (int32_t i = 0; i < length;) {
        const int32_t at = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // A broken sequence is kept as it is: it is not in any set.
        if (c < 0 || !(*set)(static_cast<char32_t>(c))) {
            if (first < 0) first = at;
            end = i;
        }
    }
    if (first < 0) return {};
    return text.substr(static_cast<size_t>(first), static_cast<size_t>(end - first));
}

std::string keepLettersAndDigits(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) result += c;
    }
    return result;
}

std::string randomAlphanumericString(size_t length) {
    std::string result(length, '\0');
    for (auto& c : result) c = kAlphanumerics[randombytes_uniform(static_cast<uint32_t>(kAlphanumerics.size()))];
    return result;
}

} // namespace velmora
