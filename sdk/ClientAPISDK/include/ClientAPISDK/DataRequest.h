#pragma once

#include "ClientAPISDK/EndpointProtocol.h"
#include "ClientAPISDK/Extension.h"

#include "platform/http/HttpRequest.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace clientapi {

class DataResponse;

// One REST call on its way through the pipeline. The caller sets it up and hands it to
// Manager::execute; from then on only the pipeline touches it, one step at a time.
class DataRequest : public std::enable_shared_from_this<DataRequest> {
public:
    DataRequest(bool isAuthRequest, std::shared_ptr<const EndpointProtocol> endpoint);
    virtual ~DataRequest() = default;
    DataRequest(const DataRequest&) = delete;
    DataRequest& operator=(const DataRequest&) = delete;

    // Request headers set by adapters and by the authorization step.
    HeaderDictionary headers;
    // Set by Manager::execute.
    std::string baseUrl;
    std::shared_ptr<const EndpointProtocol> endpoint;
    // How many times this request was sent again after a retry decision; only grows.
    std::uint64_t retryCount = 0;
    std::vector<std::shared_ptr<ResponseAdapterExtension>> responseAdapters;
    // A sign-in or token request: never waits for a token renewal.
    bool isAuthRequest;

    // Kept by the token renewal: the access token this request went out with, and whether
    // it was already sent again after a renewal (a second refusal then fails it).
    std::optional<std::string> sentAccessToken;
    bool replayedAfterRenewal = false;

    virtual void didSucceed(const DataResponse& response);
    virtual void didFail(const DataResponse& response);

    // The URL request: base URL + path, the method, the headers (endpoint's win, every
    // name and value in its ASCII form), a 60-second time-out, and the parameters encoded
    // by the endpoint's encoder. Throws URLBuildError or ParameterEncodingError.
    platform::HttpRequest asURLRequest() const;

    static constexpr std::chrono::seconds timeoutInterval{60};
};

} // namespace clientapi
