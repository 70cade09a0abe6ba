/*
 * Converts between exceptions and plain error values, keeping domain and code for a CodedError and
 * using a general domain with code 1 for others.
 */
#include "platform/ErrorObject.h"

#include "platform/CodedError.h"

namespace platform {

ErrorObject ErrorObject::from(const std::exception_ptr& error) {
    if (!error) {
        return {};
    }
    // Rethrowing gives access to the type inside an exception_ptr; the first matching handler
    // wins, so CodedError stands first.
    try {
        std::rethrow_exception(error);
    } catch (const CodedError& coded) {
        return {coded.domain(), coded.code(), coded.what()};
    } catch (const std::exception& other) {
        return {"velmora.error", 1, other.what()};
    } catch (...) {
        return {"velmora.error", 1, "unknown error"};
    }
}

void ErrorObject::raise() const { throw CodedError(domain, code, localizedDescription); }

std::exception_ptr ErrorObject::toException() const {
    return std::make_exception_ptr(CodedError(domain, code, localizedDescription));
}

} // namespace platform
