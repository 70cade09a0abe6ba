#pragma once

#include "platform/http/HttpError.h"
#include "platform/http/HttpHeaders.h"

#include <chrono>
#include <optional>
#include <string>

namespace platform {

// One HTTP request. The body is sent as given; a request without a body sends none.
struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    std::optional<std::string> body;
    // How long the exchange may stall (connecting, or no byte moving) before it fails
    // with timedOut.
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};
};

// What the server answered.
struct HttpResponse {
    int statusCode = 0;
    // The URL that answered (after any redirect that was followed).
    std::string url;
    HttpHeaders headers;
    std::string body;
};

// The outcome of one data task: a response, or a transport error, never both.
struct HttpResult {
    std::optional<HttpResponse> response;
    std::optional<HttpError> error;
};

} // namespace platform
