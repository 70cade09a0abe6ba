#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Our reading of marked-up label text: "<b>bold</b> and <a>link</a>". A tag is a name of
// letters, digits, "_" or "-" starting with a letter, inside angle brackets; any other "<"
// is plain text. Only tags are read: there are no attributes, entities or comments, so
// text from outside can never become a link or a command.
class StyledTextParser {
public:
    struct Segment {
        std::string text;
        std::vector<std::string> tags; // the open tags around the text, outermost first
        friend bool operator==(const Segment&, const Segment&) = default;
    };

    // The text cut into segments, or nothing when the markup does not nest (an unclosed
    // tag, a closing tag without its opening one).
    static std::optional<std::vector<Segment>> parse(std::string_view text);
};

} // namespace velmora
