/*
 * Assembles an endpoint, a base URL and headers into a platform HttpRequest. asURLRequest sets the
 * URL, timeout, method and headers before the encoder gets the request with the endpoint's
 * parameters. It throws URLBuildError when there is no endpoint or the joined URL does not parse.
 */
#include "ClientAPISDK/DataRequest.h"

#include "ClientAPISDK/HeaderText.h"
#include "ClientAPISDK/ParameterEncoder.h"
#include "URLText.h"

namespace clientapi {

DataRequest::DataRequest(bool isAuthRequest_, std::shared_ptr<const EndpointProtocol> endpoint_)
    : endpoint(std::move(endpoint_)), isAuthRequest(isAuthRequest_) {}

void DataRequest::didSucceed(const DataResponse&) {}

void DataRequest::didFail(const DataResponse&) {}

platform::HttpRequest DataRequest::asURLRequest() const {
    if (!endpoint) throw URLBuildError();
    platform::HttpRequest request;
    // Plain concatenation: nothing is added or removed between the two.
    request.url = baseUrl + endpoint->path();
    if (!urlParses(request.url)) throw URLBuildError();
    request.timeout = timeoutInterval;
    request.method = rawValue(endpoint->method());

    auto addHeaders = [&request](const HeaderDictionary& fields) {
        request.headers.reserve(fields.size());
        for (const auto& [name, value] : fields) {
            std::string asciiName = asciiHeaderText(name);
            // A header needs a name, so a field whose name converts to nothing is dropped; one
            // whose value converts to nothing is still set.
            if (asciiName.empty()) continue;
            request.headers.set(std::move(asciiName), asciiHeaderText(value));
        }
    };
    if (auto endpointHeaders = endpoint->headers()) {
        // Merging into a copy leaves the request's own headers unchanged; for the same key the
        // endpoint's value wins.
        HeaderDictionary merged = headers;
        for (const auto& [name, value] : *endpointHeaders) merged[name] = value;
        addHeaders(merged);
    } else {
        addHeaders(headers);
    }

    const ParameterEncoder& encoder =
        endpoint->usesJSONEncoding() ? static_cast<const ParameterEncoder&>(ParameterEncoding::json()) : ParameterEncoding::url();
    encoder.encode(request, endpoint->parameters());
    return request;
}

// The adapter must already be owned by a shared_ptr, or shared_from_this throws std::bad_weak_ptr.
void SelfRegisteringResponseAdapter::adapt(DataRequestPtr& request) {
    if (request) request->responseAdapters.push_back(shared_from_this());
}

} // namespace clientapi
