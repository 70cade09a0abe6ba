#pragma once

#include "Common/Logic/TextAttributes.h"

#include <string>
#include <vector>

namespace velmora {

// One stretch of text with its attributes.
struct TextRun {
    std::string text;
    TextAttributes attributes;
    friend bool operator==(const TextRun&, const TextRun&) = default;
};

// Styled text as a list of runs. Views draw the runs as they are: no run is ever read
// as markup by the toolkit, so a "<" in a server message shows as typed.
struct AttributedText {
    std::vector<TextRun> runs;

    // The characters of every run, joined.
    std::string string() const;
    bool empty() const { return string().empty(); }
    friend bool operator==(const AttributedText&, const AttributedText&) = default;
};

} // namespace velmora
