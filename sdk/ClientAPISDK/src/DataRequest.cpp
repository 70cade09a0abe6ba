#include "ClientAPISDK/DataRequest.h"

#include "ClientAPISDK/HeaderText.h"
#include "ClientAPISDK/ParameterEncoder.h"

#include <curl/curl.h>

namespace clientapi {

namespace {
bool parsesAsURL(const std::string& url) {
    CURLU* handle = curl_url();
    if (!handle) return false;
    bool ok = curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    curl_url_cleanup(handle);
    return ok;
}
} // namespace

DataRequest::DataRequest(bool isAuthRequest_, std::shared_ptr<const EndpointProtocol> endpoint_)
    : endpoint(std::move(endpoint_)), isAuthRequest(isAuthRequest_) {}

void DataRequest::didSucceed(const DataResponse&) {}

void DataRequest::didFail(const DataResponse&) {}

platform::HttpRequest DataRequest::asURLRequest() const {
    if (!endpoint) throw URLBuildError();
    platform::HttpRequest request;
    // Plain concatenation: nothing is added or removed between the two.
    request.url = baseUrl + endpoint->path();
    if (!parsesAsURL(request.url)) throw URLBuildError();
    request.timeout = timeoutInterval;
    request.method = rawValue(endpoint->method());

    HeaderDictionary merged = headers;
    if (auto endpointHeaders = endpoint->headers()) {
        for (const auto& [name, value] : *endpointHeaders) merged[name] = value;
    }
    for (const auto& [name, value] : merged) {
        std::string asciiName = asciiHeaderText(name);
        if (asciiName.empty()) continue;
        request.headers.set(std::move(asciiName), asciiHeaderText(value));
    }

    const ParameterEncoder& encoder =
        endpoint->usesJSONEncoding() ? static_cast<const ParameterEncoder&>(ParameterEncoding::json()) : ParameterEncoding::url();
    encoder.encode(request, endpoint->parameters());
    return request;
}

void SelfRegisteringResponseAdapter::adapt(DataRequestPtr& request) {
    if (request) request->responseAdapters.push_back(shared_from_this());
}

} // namespace clientapi
