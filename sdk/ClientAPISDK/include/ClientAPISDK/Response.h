#pragma once

#include "ClientAPISDK/DataDecoder.h"

#include "platform/http/HttpHeaders.h"

#include <any>
#include <map>
#include <optional>
#include <string>

namespace clientapi {

// The part of a typed response that response adapters can change without knowing T.
class ResponseBase {
public:
    ResponseBase() = default;
    ResponseBase(std::optional<platform::HttpHeaders> headers_, std::optional<std::map<std::string, std::any>> customData_)
        : headers(std::move(headers_)), customData(std::move(customData_)) {}
    virtual ~ResponseBase() = default;
    ResponseBase(const ResponseBase&) = default;
    ResponseBase& operator=(const ResponseBase&) = default;
    ResponseBase(ResponseBase&&) = default;
    ResponseBase& operator=(ResponseBase&&) = default;

    // The HTTP response's header fields, names as the server sent them, looked up in any case.
    std::optional<platform::HttpHeaders> headers;
    std::optional<std::map<std::string, std::any>> customData;
};

// A successful answer: the body decoded into T (absent when it does not decode, which is
// not an error), the headers and any custom data response adapters added.
template <typename T>
class Response : public ResponseBase {
public:
    Response(std::optional<platform::HttpHeaders> headers_, const std::optional<Data>& body,
             std::optional<std::map<std::string, std::any>> customData_)
        : ResponseBase(std::move(headers_), std::move(customData_)), data(DataDecoder::decode<T>(body)) {}

    std::optional<T> data;
};

} // namespace clientapi
