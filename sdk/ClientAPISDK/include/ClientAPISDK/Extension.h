#pragma once

#include "ClientAPISDK/Error.h"

#include <functional>
#include <memory>

namespace clientapi {

class DataRequest;
class DataResponse;
class ResponseBase;
using DataRequestPtr = std::shared_ptr<DataRequest>;

// Anything placed in a manager's extension list.
class Extension {
public:
    virtual ~Extension() = default;
};

// Changes each outgoing request before it is sent (headers above all). It may also put
// another request in its place.
class RequestAdapterExtension : public virtual Extension {
public:
    virtual void adapt(DataRequestPtr& request) = 0;
};

// A retry policy's answer.
struct RequestRetryResult {
    enum class Kind { retry, doNotRetryWithError, doNotRetry };
    Kind kind = Kind::doNotRetry;
    double delay = 0;   // seconds, for retry
    Error error;        // for doNotRetryWithError; may be empty

    static RequestRetryResult retry(double delaySeconds) { return {Kind::retry, delaySeconds, nullptr}; }
    static RequestRetryResult doNotRetryWithError(Error error) { return {Kind::doNotRetryWithError, 0, std::move(error)}; }
    static RequestRetryResult doNotRetry() { return {Kind::doNotRetry, 0, nullptr}; }
};

using RetryCompletion = std::function<void(RequestRetryResult)>;

// Decides whether a failed request is sent again. A policy calls the completion once,
// before it returns.
class RequestRetryExtension : public virtual Extension {
public:
    virtual void retry(const DataRequestPtr& request, int statusCode, const Error& error, RetryCompletion completion) = 0;
};

// Changes a decoded response (its headers, custom data, or, knowing T, its data) before
// the success callback sees it. Registered per request in DataRequest::responseAdapters.
class ResponseAdapterExtension : public virtual Extension {
public:
    virtual void adapt(ResponseBase& response, const DataResponse& dataResponse) = 0;
};

// Turns a failed exchange into the error the failure callback receives.
class ExceptionMapExtension {
public:
    virtual ~ExceptionMapExtension() = default;
    virtual Error map(const DataRequest& request, const DataResponse& response) = 0;
};

// A response adapter that sits in a manager's extension list and registers itself on every
// request it sees. Hold it in a shared_ptr.
class SelfRegisteringResponseAdapter : public RequestAdapterExtension,
                                       public ResponseAdapterExtension,
                                       public std::enable_shared_from_this<SelfRegisteringResponseAdapter> {
public:
    using ResponseAdapterExtension::adapt;
    void adapt(DataRequestPtr& request) override;
};

} // namespace clientapi
