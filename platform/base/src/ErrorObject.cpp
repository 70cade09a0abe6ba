/*
 * Converts exceptions to plain error values and back. CodedError is tried first because the
 * std::exception branch would replace its domain and code with the general ones.
 */
#include "platform/base/ErrorObject.h"

#include "platform/base/CodedError.h"
#include "platform/base/ExceptionAs.h"

namespace platform {

ErrorObject ErrorObject::from(const std::exception_ptr& error) {
    if (!error) {
        return {};
    }
    if (const auto* coded = exceptionAs<CodedError>(error)) return {coded->domain(), coded->code(), coded->what()};
    if (const auto* other = exceptionAs<std::exception>(error)) return {"velmora.error", 1, other->what()};
    // Reached by thrown values that do not match std::exception, such as an int.
    return {"velmora.error", 1, "unknown error"};
}

void ErrorObject::raise() const { throw CodedError(domain, code, localizedDescription); }

std::exception_ptr ErrorObject::toException() const {
    return std::make_exception_ptr(CodedError(domain, code, localizedDescription));
}

} // namespace platform
