#include "API/ExceptionMapper.h"

#include "API/B2BException.h"
#include "API/TwoFactorEndpoint.h"
#include "Core/Logger/LogFactory.h"
#include "Core/Logger/Logger.h"
#include "Core/LocalizedString.h"

#include "ClientAPISDK/ClientAPIException.h"
#include "ClientAPISDK/DataRequest.h"
#include "ClientAPISDK/DataResponse.h"
#include "ClientAPISDK/JSONDecoding.h"

#include "platform/concurrency/DispatchQueue.h"
#include "platform/base/ExceptionAs.h"
#include "platform/http/HttpError.h"

#include <nlohmann/json.hpp>

#include <unordered_map>

namespace velmora {

using clientapi::ClientAPIException;

std::optional<B2BError> B2BError::decode(const std::string& body, std::string* failure) {
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded()) {
        if (failure) *failure = "The data couldn't be read because it isn't in the correct format.";
        return std::nullopt;
    }
    std::optional<std::int64_t> code;
    if (json.is_object() && json.contains("code") && json["code"].is_number()) {
        try {
            // A whole number written as 1040.0 is that code, as the SDK's own decoder reads it.
            code = clientapi::decoding::integer(json["code"]);
        } catch (const clientapi::DecodingError&) {
        }
    }
    if (!code) {
        if (failure) *failure = "The data couldn't be read because it is missing.";
        return std::nullopt;
    }
    B2BError error;
    error.code = *code;
    error.message = ExceptionMapper::apiErrorText(error.code);
    return error;
}

namespace {

Logger& log() { return *LogFactory::sharedLogger(); }

std::string truncatedBody(const std::string& body) {
    // Whole UTF-8 text only; invalid text is logged as "<nil>".
    auto valid = [](const std::string& text) {
        std::size_t i = 0;
        while (i < text.size()) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
            if (length == 0 || i + length > text.size()) return false;
            for (std::size_t k = 1; k < length; ++k) {
                if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
            }
            i += length;
        }
        return true;
    };
    if (!valid(body)) return "<nil>";
    if (body.size() <= ExceptionMapper::maxLoggedBodyBytes) return body;
    std::size_t cut = ExceptionMapper::maxLoggedBodyBytes;
    while (cut > 0 && (static_cast<unsigned char>(body[cut]) >> 6) == 0x2) --cut;
    return body.substr(0, cut) + "…";
}

void logTransportError(const std::string& endpoint, const std::exception_ptr& error) {
    const auto* e = platform::exceptionAs<std::exception>(error);
    if (!e) {
        log().error("[Exception][" + endpoint + "] Error occured: unknown error");
        return;
    }
    log().error("[Exception][" + endpoint + "] Error occured: " + e->what());
    if (const auto* nested = dynamic_cast<const std::nested_exception*>(e); nested && nested->nested_ptr()) {
        logTransportError(endpoint, nested->nested_ptr());
    }
}

const std::string& unknownText() {
    static const std::string text = unknownAPIErrorMessage();
    return text;
}

} // namespace

std::string ExceptionMapper::apiErrorText(std::int64_t code) { return localizedAPIErrorMessage(code); }

clientapi::Error ExceptionMapper::error(std::int64_t code, const std::string& message) {
    using B = B2BException::Case;
    using C = ClientAPIException::Case;
    static const std::unordered_map<std::int64_t, B> b2b{
        {0, B::noNetwork},
        {1001, B::organizationNotFound}, {301002, B::organizationNotFound},
        {1002, B::invalidCredentials}, {1029, B::invalidCredentials},
        {1003, B::authTypeNotExist},
        {1004, B::invalidGoogleToken},
        {1006, B::tokenNotFound},
        {1007, B::invalidMultiFactorCode}, {301012, B::invalidMultiFactorCode}, {301023, B::invalidMultiFactorCode},
        {1008, B::invalidMultiFactorToken}, {301022, B::invalidMultiFactorToken},
        {1009, B::requestValidationFailed},
        {1010, B::authMethodDisabled},
        {1011, B::invalidEntraIDToken},
        {1012, B::noAvailableAuthSettings},
        {1013, B::invalidOktaAuthToken},
        {1014, B::invalidOktaScopes},
        {1015, B::unableToVerifyEmailFromAccessToken},
        {1016, B::missingMFACode},
        {1018, B::memberNotFound}, {301003, B::memberNotFound},
        {1019, B::unableToLogInInactiveMembers},
        {1020, B::memberIsSuspended},
        {1021, B::authInfoNotFound},
        {1022, B::platformNotFound},
        {1023, B::mandatoryAuthSettingNotAvailable},
        {1026, B::platformNotConfigured},
        {1027, B::authProviderClassNotFound},
        {1028, B::emptyResponse},
        {1040, B::twoFactorAuthRequired},
        {1042, B::twoFactorSetupRequired},
        {1149, B::unableToLogInInvitedMembers},
        {301004, B::serverBundleNotFound},
        {301005, B::locationCouldNotBeDetermined},
        {301006, B::unableToGetRecommendations},
        {301007, B::invalidIpAddress},
        {301026, B::ferrowaveKeyAlreadyExists},
        {301028, B::smartAccessNameIsAlreadyTaken},
        {301039, B::connectionLocationCannotBeFound},
        {301404, B::organizationSettingNotFoundOrDisabled},
    };
    static const std::unordered_map<std::int64_t, C> sdk{
        {1000, C::mandatoryParameterMissingException}, {301000, C::mandatoryParameterMissingException},
        {1005, C::invalidRenewTokenException}, {1017, C::invalidRenewTokenException},
        {1025, C::unauthorizedException}, {301001, C::unauthorizedException},
    };
    if (auto found = b2b.find(code); found != b2b.end()) {
        return std::make_exception_ptr(B2BException(found->second, code, message));
    }
    auto found = sdk.find(code);
    C kind = found != sdk.end() ? found->second : C::internalException;
    return std::make_exception_ptr(ClientAPIException(kind, code, message));
}

clientapi::Error ExceptionMapper::map(const clientapi::DataRequest& request, const clientapi::DataResponse& response) {
    std::string endpoint;
    if (request.endpoint) {
        const auto* twoFactor = dynamic_cast<const TwoFactorEndpoint*>(request.endpoint.get());
        endpoint = clientapi::caseName(request.endpoint->method()) + " " +
                   (twoFactor ? twoFactor->loggedPath() : request.endpoint->path());
    }
    std::optional<B2BError> errorBody;
    if (response.responseData) {
        std::string failure;
        errorBody = B2BError::decode(*response.responseData, &failure);
        if (!errorBody) {
            log().error("[Exception][" + endpoint + "] Failed to parse error with message: " + failure +
                        " | Raw response: " + truncatedBody(*response.responseData) +
                        " | Status code: " + std::to_string(response.statusCode()));
        }
    } else {
        if (response.statusCode() == static_cast<int>(platform::HttpErrorCode::notConnectedToInternet)) {
            errorBody = B2BError{0, apiErrorText(0)};
        }
        if (response.error) {
            logTransportError(endpoint, response.error);
        } else {
            log().error("[Exception][" + endpoint + "] Failed to parse error with status code: " +
                        std::to_string(response.statusCode()));
        }
    }
    if (!errorBody) {
        return std::make_exception_ptr(ClientAPIException(ClientAPIException::Case::internalException, std::nullopt, unknownText()));
    }
    std::string message = errorBody->message.value_or("");
    auto code = errorBody->code;
    platform::DispatchQueue::main()->async([endpoint, code, message] {
        log().error("[Exception][" + endpoint + "] Error code: " + std::to_string(code) + " | Message: " + message);
    });
    return error(code, message);
}

} // namespace velmora
