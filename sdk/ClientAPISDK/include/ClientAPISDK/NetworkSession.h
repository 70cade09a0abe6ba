#pragma once

#include "ClientAPISDK/Configuration.h"
#include "ClientAPISDK/DataRequest.h"
#include "ClientAPISDK/DataResponse.h"
#include "ClientAPISDK/Extension.h"

#include "platform/http/HttpSession.h"

#include <functional>
#include <memory>

namespace clientapi {

class RequestInterceptor;

// A suspended data task for the request's URL request; the completion receives the raw
// outcome on the session's callback queue. Throws what building the URL request throws.
platform::HttpDataTaskPtr dataTask(platform::HttpSession& session, const DataRequest& request,
                                   std::function<void(DataResponsePtr)> completion);

// A URL session as the SDK builds them: its default headers for the configuration, no cache.
std::shared_ptr<platform::HttpSession> makeURLSession(const Configuration& configuration);

// Sends requests, judges answers and asks whether to send again. Completions hold the
// session weakly: when it is gone, their outcome is dropped.
class NetworkSession : public std::enable_shared_from_this<NetworkSession> {
public:
    static std::shared_ptr<NetworkSession> make(const Configuration& configuration,
                                                std::shared_ptr<RequestInterceptor> requestsInterceptor,
                                                std::shared_ptr<ExceptionMapExtension> exceptionMapper);
    NetworkSession(std::shared_ptr<platform::HttpSession> urlSession, std::shared_ptr<RequestInterceptor> requestsInterceptor,
                   std::shared_ptr<ExceptionMapExtension> exceptionMapper);
    virtual ~NetworkSession() = default;

    const std::shared_ptr<platform::HttpSession> urlSession;
    const std::shared_ptr<RequestInterceptor> requestsInterceptor;
    const std::shared_ptr<ExceptionMapExtension> exceptionMapper;

    // Authorizes, builds and starts the request (also every re-send). A request whose URL
    // request cannot be built fails at once with the error that building threw.
    virtual void send(DataRequestPtr request);
    virtual void didReceive(DataResponsePtr response, DataRequestPtr request);
    virtual void retryIfNeeded(DataRequestPtr request, DataResponsePtr response);

protected:
    // Sends the request again after the delay (at once for 0), holding this session weakly.
    virtual void scheduleResend(DataRequestPtr request, double delaySeconds);
};

} // namespace clientapi
