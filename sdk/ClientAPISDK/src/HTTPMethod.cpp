/*
 * Converts HTTP methods to and from their upper-case request names and gives a lower-case name for
 * each. The reverse lookup compares against rawValue, so the request names are spelled in one
 * place.
 */
#include "ClientAPISDK/HTTPMethod.h"

#include <array>

namespace clientapi {

namespace {
// A method left out of this list could still be written by rawValue but not found by
// httpMethodFromRawValue.
constexpr std::array<HTTPMethod, 9> allMethods{HTTPMethod::options, HTTPMethod::get,     HTTPMethod::head,
                                               HTTPMethod::post,    HTTPMethod::put,     HTTPMethod::patch,
                                               HTTPMethod::delete_, HTTPMethod::trace,   HTTPMethod::connect};
}

std::string rawValue(HTTPMethod method) {
    switch (method) {
    case HTTPMethod::options: return "OPTIONS";
    case HTTPMethod::get: return "GET";
    case HTTPMethod::head: return "HEAD";
    case HTTPMethod::post: return "POST";
    case HTTPMethod::put: return "PUT";
    case HTTPMethod::patch: return "PATCH";
    case HTTPMethod::delete_: return "DELETE";
    case HTTPMethod::trace: return "TRACE";
    case HTTPMethod::connect: return "CONNECT";
    }
    return "GET";
}

// The match is exact and case-sensitive: "GET" is found, while "get" and an empty string give
// nullopt.
std::optional<HTTPMethod> httpMethodFromRawValue(std::string_view raw) {
    for (auto method : allMethods) {
        if (rawValue(method) == raw) return method;
    }
    return std::nullopt;
}

// The name of delete_ comes out without the underscore, which the enumerator needs because delete
// is a C++ keyword.
std::string caseName(HTTPMethod method) {
    switch (method) {
    case HTTPMethod::options: return "options";
    case HTTPMethod::get: return "get";
    case HTTPMethod::head: return "head";
    case HTTPMethod::post: return "post";
    case HTTPMethod::put: return "put";
    case HTTPMethod::patch: return "patch";
    case HTTPMethod::delete_: return "delete";
    case HTTPMethod::trace: return "trace";
    case HTTPMethod::connect: return "connect";
    }
    return "get";
}

} // namespace clientapi
