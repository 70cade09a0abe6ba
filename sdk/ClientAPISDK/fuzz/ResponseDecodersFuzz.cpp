// Arbitrary response bodies through every model decoder, the error-body decoder and the
// default error mapper: none may crash, leak or report garbage as a success.
#include "ClientAPISDK/APIError.h"
#include "ClientAPISDK/ClientAPIException.h"
#include "ClientAPISDK/ClientAPIExceptionMapExtension.h"
#include "ClientAPISDK/DataRequest.h"
#include "ClientAPISDK/DataResponse.h"
#include "ClientAPISDK/IPInsight.h"
#include "ClientAPISDK/Response.h"
#include "ClientAPISDK/ServerBundle.h"
#include "ClientAPISDK/Tokens.h"
#include "ClientAPISDK/User.h"
#include "ClientAPISDK/UserService.h"
#include "ClientAPISDK/UserServicesCredentials.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace clientapi;

namespace {

// Treats one fuzz input as a response body and checks properties of what the decoders and the
// error mapper make of it, calling abort on a violation so that the fuzzer records the input as a
// crash. The body goes through the model decoders first, then through the error decoder, whose
// result is the yardstick for the exception mapped from the same body. The endpoint class only
// supplies the request object that the mapper takes; no request is sent here.
class NoEndpoint : public EndpointProtocol {
public:
    std::string path() const override { return "/"; }
    std::optional<Parameters> parameters() const override { return std::nullopt; }
    HTTPMethod method() const override { return HTTPMethod::get; }
};

// T needs operator==, which the list check also uses element by element. A body that does not
// decode gives an empty optional and passes.
template <typename T>
void decodeBoth(const std::string& body) {
    auto one = decodeJSON<T>(body);
    auto list = decodeJSON<std::vector<T>>(body);
    // Decoded values must compare equal to themselves (NaN-free numbers come from JSON).
    if (one && !(*one == *one)) std::abort();
    if (list && !(*list == *list)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The explicit length keeps zero bytes inside the input, where a C-string constructor would
    // stop at the first.
    std::string body(reinterpret_cast<const char*>(data), size);
    decodeBoth<ServerBundle>(body);
    decodeBoth<Technology>(body);
    decodeBoth<TechnologyIp>(body);
    decodeBoth<TunnelCidr>(body);
    decodeBoth<Location>(body);
    decodeBoth<UserService>(body);
    decodeBoth<UserServicesCredentials>(body);
    decodeBoth<Service>(body);
    decodeBoth<Tokens>(body);
    decodeBoth<IPInsight>(body);
    decodeBoth<User>(body);
    if (auto tokens = decodeJSON<Tokens>(body)) {
        // Compares optionals, so re-encoded tokens that no longer decode abort just like tokens
        // that decode to different values.
        if (decodeJSON<Tokens>(tokens->encode().dump()) != tokens) std::abort();
    }
    if (auto bundles = decodeJSON<std::vector<ServerBundle>>(body)) {
        for (const auto& bundle : *bundles) (void)bundle.hasTunnelCidrs();
    }

    auto apiError = APIError::decode(body);
    DataRequest request(false, std::make_shared<NoEndpoint>());
    platform::HttpResponse raw;
    // The mapper has to fall back on this status when the body is no APIError:
    // {"errors":{"code":1005}} must map to code 1005, a body such as "x" to unknownException with
    // code 400.
    raw.statusCode = 400;
    DataResponse response(std::nullopt, body, raw, nullptr);
    Error mapped = ClientAPIExceptionMapExtension().map(request, response);
    const auto* exception = errorAs<ClientAPIException>(mapped);
    if (!exception) std::abort();
    if (apiError && exception->code() != apiError->code) std::abort();
    if (!apiError && (exception->kind() != ClientAPIException::Case::unknownException || exception->code() != 400)) std::abort();
    Response<ServerBundle> typed(std::nullopt, body, std::nullopt);
    (void)typed;
    return 0;
}
