/*
 * Splits a URL into scheme, host, path and query items, and cuts a URL short of its query for
 * display. Parsing first checks every byte and escape of the whole text, then peels off scheme,
 * fragment, query and authority in that order. Delimiters are looked for in the raw text and the
 * pieces decoded afterwards, so an escaped delimiter stays data. Any failure gives nothing at all,
 * not a partly filled result.
 */
#include "platform/text/URLComponents.h"

#include <cctype>

namespace platform {

namespace {

// Printable ASCII without the characters a URL must escape.
bool isAllowed(unsigned char c) {
    // Blank and controls end at 0x20; 0x7f is DEL, and everything above it is not ASCII. '%', '#'
    // and brackets pass here and are judged by parse.
    if (c <= 0x20 || c >= 0x7f) return false;
    for (char excluded : std::string_view("\"<>\\^`{|}")) {
        if (c == static_cast<unsigned char>(excluded)) return false;
    }
    return true;
}

// The digit's value from 0 to 15, or -1 for any other character.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%41" becomes 4 * 16 + 1 = 65, the letter A. The result may hold any byte, and "a%2Fb" gives
// "a/b", so decoded text must not be split at delimiters again.
std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must lie inside the text: "%4" has size 2, and 0 + 2 reaches it, so it is
        // refused.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

} // namespace

std::optional<URLComponents> URLComponents::parse(std::string_view text) {
    for (unsigned char c : text) {
        if (!isAllowed(c)) return std::nullopt;
    }
    // Every escape must be complete, wherever it stands.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        // Checked up front because user, port and fragment are dropped without being decoded, and
        // a broken escape there must fail as well.
        if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) return std::nullopt;
    }

    URLComponents result;
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view scheme = text.substr(0, colon);
    if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
    for (unsigned char c : scheme) {
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    result.scheme_ = std::string(scheme);

    std::string_view rest = text.substr(colon + 1);
    // The fragment goes first, since a "?" after "#" belongs to it: "a:b#c?d" has no query.
    if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
        if (rest.substr(hash + 1).find('#') != std::string_view::npos) return std::nullopt;
        rest = rest.substr(0, hash);
    }
    std::optional<std::string_view> query;
    if (const size_t question = rest.find('?'); question != std::string_view::npos) {
        query = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }

    if (rest.substr(0, 2) == "//") {
        std::string_view authority = rest.substr(2);
        const size_t slash = authority.find('/');
        const std::string_view path = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
        authority = authority.substr(0, slash);
        // The last "@" ends the user part, which is dropped.
        if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
        std::string_view host = authority;
        // A bracketed host holds colons of its own, so its end is sought at "]" and not at a
        // colon: "[::1]:80" gives "[::1]", brackets included.
        if (!host.empty() && host.front() == '[') {
            const size_t close = host.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            const std::string_view after = host.substr(close + 1);
            if (!after.empty() && after.front() != ':') return std::nullopt;
            host = host.substr(0, close + 1);
        } else if (const size_t portColon = host.find(':'); portColon != std::string_view::npos) {
            // The port must be digits but may be empty, as in "host:"; it is checked and not
            // stored.
            for (char c : host.substr(portColon + 1)) {
                if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
            }
            host = host.substr(0, portColon);
        }
        auto decodedHost = percentDecode(host);
        if (!decodedHost) return std::nullopt;
        result.host_ = std::move(*decodedHost);
        auto decodedPath = percentDecode(path);
        if (!decodedPath) return std::nullopt;
        result.path_ = std::move(*decodedPath);
    } else {
        auto decodedPath = percentDecode(rest);
        if (!decodedPath) return std::nullopt;
        result.path_ = std::move(*decodedPath);
    }

    if (query) {
        // Kept undecoded, so that it can still be split correctly at "&" and "=".
        result.query_ = std::string(*query);
        std::vector<QueryItem> items;
        if (!query->empty()) {
            size_t start = 0;
            while (true) {
                const size_t amp = query->find('&', start);
                // Without a further "&" the length is npos, which takes the rest. "a&" therefore
                // gives two items, the second with an empty name and no value.
                const std::string_view item = query->substr(start, amp == std::string_view::npos ? amp : amp - start);
                QueryItem parsed;
                // The first "=" separates name and value: "a=b=c" gives the value "b=c", "a=" an
                // empty value and "a" none. In "a=1%262" the escaped "&" is decoded after the
                // split, giving "1&2".
                const size_t equals = item.find('=');
                auto name = percentDecode(item.substr(0, equals));
                if (!name) return std::nullopt;
                parsed.name = std::move(*name);
                if (equals != std::string_view::npos) {
                    auto value = percentDecode(item.substr(equals + 1));
                    if (!value) return std::nullopt;
                    parsed.value = std::move(*value);
                }
                items.push_back(std::move(parsed));
                if (amp == std::string_view::npos) break;
                start = amp + 1;
            }
        }
        result.queryItems_ = std::move(items);
    }
    return result;
}

// Works on any bytes and does not need text that parse accepts. With neither "?" nor "#" the whole
// text is kept.
std::string URLComponents::withoutQuery(std::string_view text) {
    const size_t end = text.find_first_of("?#");
    std::string out;
    for (unsigned char c : text.substr(0, end)) {
        // Control bytes are escaped so that the result stays on one line: a line feed, 0x0A,
        // splits into 0 and 10 and is written as "%0A".
        if (c < 0x20 || c == 0x7f) {
            static const char digits[] = "0123456789ABCDEF";
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

} // namespace platform
