#pragma once

#include <exception>
#include <string>

namespace platform {

// A plain error value (domain, code, text) that can be stored, compared and passed
// between threads, like the system's error object. Any exception can be turned into one.
struct ErrorObject {
    std::string domain;
    long code = 0;
    std::string localizedDescription;

    // A CodedError keeps its domain and code; any other exception becomes code 1 in
    // the domain "velmora.error" with its message; an empty pointer gives an empty value.
    static ErrorObject from(const std::exception_ptr& error);
    // Rethrows the value as a CodedError.
    [[noreturn]] void raise() const;
    std::exception_ptr toException() const;

    bool operator==(const ErrorObject&) const = default;
};

} // namespace platform
