#pragma once

#include "ClientAPISDK/Extension.h"

#include <cstdint>
#include <string>

namespace velmora {

// Turns a failed request into a B2BException or ClientAPIException by the service's
// error code, with the application's own text, and logs what it saw (bodies truncated).
class ExceptionMapper : public clientapi::ExceptionMapExtension {
public:
    // Longest part of a failed response body that reaches the log.
    static constexpr std::size_t maxLoggedBodyBytes = 512;

    clientapi::Error map(const clientapi::DataRequest& request, const clientapi::DataResponse& response) override;

    // The error of the table for a server code, carrying the code and message.
    static clientapi::Error error(std::int64_t code, const std::string& message);
    // The user-facing text for a code ("API_<code>"), else the unknown-error text.
    static std::string apiErrorText(std::int64_t code);
};

} // namespace velmora
