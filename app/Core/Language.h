#pragma once

#include <optional>
#include <string>

namespace velmora {

// A language the texts can be shown in; two languages are the same when their codes are.
struct Language {
    std::string title;
    std::string code;
    std::optional<std::string> description;

    friend bool operator==(const Language& a, const Language& b) { return a.code == b.code; }
};

} // namespace velmora
