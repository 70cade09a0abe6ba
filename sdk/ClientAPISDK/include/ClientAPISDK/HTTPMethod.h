#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace clientapi {

// `delete` is a reserved word in C++, so that case is spelled delete_.
enum class HTTPMethod { options, get, head, post, put, patch, delete_, trace, connect };

// "GET", "POST" ...
std::string rawValue(HTTPMethod method);
// Exact, case-sensitive match of the raw value.
std::optional<HTTPMethod> httpMethodFromRawValue(std::string_view raw);
// The case's name ("get", "delete"), as log lines print it.
std::string caseName(HTTPMethod method);

} // namespace clientapi
