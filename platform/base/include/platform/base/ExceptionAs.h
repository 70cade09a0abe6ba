#pragma once

#include <exception>

namespace platform {

// The error inside `error` as a `T` (or a class derived from it), or null when it is not one:
// what `catch (const T&)` catches. It rethrows and catches, so each look unwinds once; where a
// path needs an error's kind often, the kind travels beside the error (a domain and code, as
// `APIError` and `CodedError` carry). The pointer lives as long as `error` holds the exception.
template <typename T>
const T* exceptionAs(const std::exception_ptr& error) noexcept {
    if (!error) return nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const T& typed) {
        return &typed;
    } catch (...) {
        return nullptr;
    }
}

} // namespace platform
