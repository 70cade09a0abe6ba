#pragma once

#include "platform/base/ExceptionAs.h"

#include <exception>
#include <optional>

namespace clientapi {

// Any error the pipeline carries: a transport error, a ClientAPIException, an encoding
// error, or whatever an application's error mapper produced. errorAs<E> looks inside.
using Error = std::exception_ptr;

// Lives as long as the exception_ptr that holds it.
template <typename E>
const E* errorAs(const Error& error) {
    return platform::exceptionAs<E>(error);
}

// The numeric code of an error as the platform reports it: a transport error's
// URL-loading code (-1009, -1001 ...), an error enumeration's case number, 0 for others.
// Nothing when there is no error.
std::optional<int> platformErrorCode(const Error& error);

// The URL text of a request did not parse (empty domain, code 0).
class URLBuildError : public std::exception {
public:
    const char* what() const noexcept override { return "the request URL cannot be built"; }
};

} // namespace clientapi
