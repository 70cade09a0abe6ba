#include "Common/Logic/StyledTextParser.h"

namespace velmora {

namespace {
bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

// A tag starting at pos: its name, whether it closes, and its length; nothing when the "<"
// there does not start a tag.
struct Tag {
    std::string name;
    bool closing = false;
    size_t length = 0;
};

std::optional<Tag> readTag(std::string_view text, size_t pos) {
    size_t i = pos + 1;
    Tag tag;
    if (i < text.size() && text[i] == '/') {
        tag.closing = true;
        ++i;
    }
    if (i >= text.size() || !isNameStart(text[i])) {
        return std::nullopt;
    }
    size_t start = i;
    while (i < text.size() && isNameChar(text[i])) {
        ++i;
    }
    if (i >= text.size() || text[i] != '>') {
        return std::nullopt;
    }
    tag.name = std::string(text.substr(start, i - start));
    tag.length = i + 1 - pos;
    return tag;
}
} // namespace

std::optional<std::vector<StyledTextParser::Segment>> StyledTextParser::parse(std::string_view text) {
    std::vector<Segment> segments;
    std::vector<std::string> open;
    std::string pending;
    auto flush = [&] {
        if (!pending.empty()) {
            segments.push_back(Segment{std::move(pending), open});
            pending.clear();
        }
    };
    size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] == '<') {
            if (auto tag = readTag(text, pos)) {
                flush();
                if (tag->closing) {
                    if (open.empty() || open.back() != tag->name) {
                        return std::nullopt;
                    }
                    open.pop_back();
                } else {
                    open.push_back(tag->name);
                }
                pos += tag->length;
                continue;
            }
        }
        pending += text[pos];
        ++pos;
    }
    if (!open.empty()) {
        return std::nullopt;
    }
    flush();
    return segments;
}

} // namespace velmora
