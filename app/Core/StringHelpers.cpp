#include "Core/StringHelpers.h"

#include "platform/base/Crypto.h"

#include <vector>

namespace velmora {

namespace {
constexpr std::string_view kAlphanumerics = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
} // namespace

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

std::string trimWithCharacterSet(const std::string& text,
                                 const std::optional<platform::TextHelpers::CharacterSet>& set) {
    if (!set) return text;
    return platform::TextHelpers::trimming(text, *set);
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
    for (auto& c : result) c = kAlphanumerics[platform::Crypto::uniformBelow(static_cast<uint32_t>(kAlphanumerics.size()))];
    return result;
}

} // namespace velmora
