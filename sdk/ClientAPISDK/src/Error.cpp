/*
 * Reduces an exception to one number by trying the known types in turn. No error gives nullopt,
 * while an error of another type gives 0, so callers can tell the two apart.
 */
#include "ClientAPISDK/Error.h"

#include "ClientAPISDK/ClientAPIException.h"
#include "ClientAPISDK/Configuration.h"
#include "ClientAPISDK/ParameterEncoder.h"

#include "platform/http/HttpError.h"

#include <system_error>

namespace clientapi {

std::optional<int> platformErrorCode(const Error& error) {
    if (!error) return std::nullopt;
    if (const auto* transport = errorAs<platform::HttpError>(error)) return transport->numericCode();
    // This is the number of the enumeration value, not the server code the exception may carry.
    if (const auto* exception = errorAs<ClientAPIException>(error)) return static_cast<int>(exception->kind());
    if (const auto* encoding = errorAs<ParameterEncodingError>(error)) return static_cast<int>(encoding->kind());
    if (const auto* system = errorAs<std::system_error>(error)) return system->code().value();
    return 0;
}

} // namespace clientapi
