#include "APITestSupport.h"

#include "API/B2BEndpoint.h"
#include "API/B2BException.h"
#include "API/ExceptionMapper.h"
#include "API/RequestClosures.h"
#include "Core/LocalizedString.h"

#include "ClientAPISDK/ClientAPIException.h"
#include "ClientAPISDK/DataResponse.h"

#include "platform/http/HttpError.h"


namespace velmora {
namespace {

using B = B2BException::Case;
using C = clientapi::ClientAPIException::Case;
using Expected = std::variant<B, C>;

struct CodeCase {
    std::int64_t code;
    Expected expected;
};

const std::vector<CodeCase>& codeTable() {
    static const std::vector<CodeCase> table{
        {0, B::noNetwork},
        {1000, C::mandatoryParameterMissingException}, {301000, C::mandatoryParameterMissingException},
        {1001, B::organizationNotFound}, {301002, B::organizationNotFound},
        {1002, B::invalidCredentials}, {1029, B::invalidCredentials},
        {1003, B::authTypeNotExist}, {1004, B::invalidGoogleToken},
        {1005, C::invalidRenewTokenException}, {1017, C::invalidRenewTokenException},
        {1006, B::tokenNotFound},
        {1007, B::invalidMultiFactorCode}, {301012, B::invalidMultiFactorCode}, {301023, B::invalidMultiFactorCode},
        {1008, B::invalidMultiFactorToken}, {301022, B::invalidMultiFactorToken},
        {1009, B::requestValidationFailed}, {1010, B::authMethodDisabled}, {1011, B::invalidEntraIDToken},
        {1012, B::noAvailableAuthSettings}, {1013, B::invalidOktaAuthToken}, {1014, B::invalidOktaScopes},
        {1015, B::unableToVerifyEmailFromAccessToken}, {1016, B::missingMFACode},
        {1018, B::memberNotFound}, {301003, B::memberNotFound},
        {1019, B::unableToLogInInactiveMembers}, {1020, B::memberIsSuspended}, {1021, B::authInfoNotFound},
        {1022, B::platformNotFound}, {1023, B::mandatoryAuthSettingNotAvailable},
        {1025, C::unauthorizedException}, {301001, C::unauthorizedException},
        {1026, B::platformNotConfigured}, {1027, B::authProviderClassNotFound}, {1028, B::emptyResponse},
        {1040, B::twoFactorAuthRequired}, {1042, B::twoFactorSetupRequired}, {1149, B::unableToLogInInvitedMembers},
        {301004, B::serverBundleNotFound}, {301005, B::locationCouldNotBeDetermined},
        {301006, B::unableToGetRecommendations}, {301007, B::invalidIpAddress}, {301026, B::ferrowaveKeyAlreadyExists},
        {301028, B::smartAccessNameIsAlreadyTaken}, {301039, B::connectionLocationCannotBeFound},
        {301404, B::organizationSettingNotFoundOrDisabled},
        // Codes the table does not name.
        {1024, C::internalException}, {1030, C::internalException}, {1041, C::internalException},
        {1043, C::internalException}, {1148, C::internalException}, {301008, C::internalException},
        {301038, C::internalException}, {999999, C::internalException},
    };
    return table;
}

void expectCase(const clientapi::Error& error, const Expected& expected, std::optional<std::int64_t> code,
                const std::string& text) {
    if (const B* b2b = std::get_if<B>(&expected)) {
        const auto* exception = clientapi::errorAs<B2BException>(error);
        ASSERT_TRUE(exception);
        EXPECT_EQ(exception->kind(), *b2b);
        EXPECT_EQ(exception->code(), code);
        EXPECT_EQ(exception->errorDescription(), text);
    } else {
        const auto* exception = clientapi::errorAs<clientapi::ClientAPIException>(error);
        ASSERT_TRUE(exception);
        EXPECT_EQ(exception->kind(), std::get<C>(expected));
        EXPECT_EQ(exception->code(), code);
        EXPECT_EQ(exception->errorDescription(), text);
    }
}

class ErrorMappingTest : public ::testing::Test {
protected:
    ExceptionMapper mapper;

    clientapi::Error mapBody(std::optional<std::string> body, int status, clientapi::Error transport = nullptr) {
        auto request = clientapi::Request<clientapi::Data>::make(false, B2BEndpoint::customDNS());
        std::optional<platform::HttpResponse> raw;
        if (status > 0) {
            platform::HttpResponse response;
            response.statusCode = status;
            raw = response;
        }
        clientapi::DataResponse response(std::nullopt, std::move(body), raw, transport);
        return mapper.map(*request, response);
    }
};

TEST_F(ErrorMappingTest, EveryServerCodeMapsToItsCaseWithTheApplicationsText) {
    for (const auto& c : codeTable()) {
        SCOPED_TRACE(c.code);
        auto text = localizedAPIErrorMessage(c.code);
        auto error = mapBody(R"({"code":)" + std::to_string(c.code) + R"(,"message":"server says no"})", 400);
        expectCase(error, c.expected, c.code, text);
        // Named codes have a text of their own; unnamed ones the unknown-error text.
        bool named = !std::holds_alternative<C>(c.expected) || std::get<C>(c.expected) != C::internalException;
        if (named) {
            EXPECT_NE(text, unknownAPIErrorMessage());
        } else {
            EXPECT_EQ(text, unknownAPIErrorMessage());
        }
        EXPECT_EQ(text.find("server says no"), std::string::npos);
    }
}

TEST_F(ErrorMappingTest, BodyWithoutMessageDecodes) {
    auto error = mapBody(R"({"code":1040})", 403);
    expectCase(error, B::twoFactorAuthRequired, 1040, localizedAPIErrorMessage(1040));
}

TEST_F(ErrorMappingTest, CodeWrittenAsAWholeFloatIsThatCodeAndAFractionIsUnreadable) {
    expectCase(mapBody(R"({"code":1040.0})", 403), B::twoFactorAuthRequired, 1040, localizedAPIErrorMessage(1040));
    expectCase(mapBody(R"({"code":1.04e3})", 403), B::twoFactorAuthRequired, 1040, localizedAPIErrorMessage(1040));
    expectCase(mapBody(R"({"code":1040.5})", 403), C::internalException, std::nullopt, unknownAPIErrorMessage());
    expectCase(mapBody(R"({"code":"1040"})", 403), C::internalException, std::nullopt, unknownAPIErrorMessage());
}

TEST_F(ErrorMappingTest, UnreadableBodyGivesInternalWithoutCodeAndLogsItTruncated) {
    std::string html = "<html>" + std::string(2000, 'x') + "TAIL-OF-THE-PAGE</html>";
    auto error = mapBody(html, 502);
    expectCase(error, C::internalException, std::nullopt, unknownAPIErrorMessage());
    auto log = apitest::allLogText();
    EXPECT_NE(log.find("[Exception][get /v1/custom-dns] Failed to parse error with message: "), std::string::npos);
    EXPECT_NE(log.find(" | Raw response: <html>xxx"), std::string::npos);
    EXPECT_NE(log.find(" | Status code: 502"), std::string::npos);
    EXPECT_EQ(log.find("TAIL-OF-THE-PAGE"), std::string::npos);
}

TEST_F(ErrorMappingTest, OfflineGivesNoNetworkAndLogsTheTransportChain) {
    clientapi::Error transport;
    try {
        try {
            throw std::runtime_error("socket: network is unreachable");
        } catch (...) {
            std::throw_with_nested(platform::HttpError(platform::HttpErrorCode::notConnectedToInternet, "offline"));
        }
    } catch (...) {
        transport = std::current_exception();
    }
    auto error = mapBody(std::nullopt, 0, transport);
    expectCase(error, B::noNetwork, 0, localizedAPIErrorMessage(0));
    auto log = apitest::allLogText();
    EXPECT_NE(log.find("[Exception][get /v1/custom-dns] Error occured: "), std::string::npos);
    EXPECT_NE(log.find("Error occured: socket: network is unreachable"), std::string::npos);
}

TEST_F(ErrorMappingTest, TimeoutWithoutBodyGivesInternalWithUnknownText) {
    auto transport = std::make_exception_ptr(platform::HttpError(platform::HttpErrorCode::timedOut, "timed out"));
    auto error = mapBody(std::nullopt, 0, transport);
    expectCase(error, C::internalException, std::nullopt, unknownAPIErrorMessage());
}

TEST_F(ErrorMappingTest, AbsentMessageIsAnEmptyDescription) {
    B2BException exception(B::memberNotFound, 1018, std::nullopt);
    EXPECT_EQ(exception.errorDescription(), "");
    EXPECT_STREQ(exception.what(), "");
}

TEST_F(ErrorMappingTest, ServerErrorOnB2BManagerIsNotRetriedAndIsMapped) {
    apitest::LoopbackAPI loopback;
    loopback.service.respond("GET", "/v1/custom-dns", testsupport::ScriptedResponse::json(500, R"({"code":1009})"));
    auto promise = requestclosures::response<clientapi::Data>(loopback.api->b2bManager, B2BEndpoint::customDNS());
    ASSERT_TRUE(apitest::runUntil([&] { return !promise.isPending(); }));
    EXPECT_EQ(loopback.service.requestCount("/v1/custom-dns"), 1u);
    const auto* exception = clientapi::errorAs<B2BException>(promise.error());
    ASSERT_TRUE(exception);
    EXPECT_EQ(exception->kind(), B::requestValidationFailed);
}

TEST_F(ErrorMappingTest, ModelMembersRejectASuccessWithoutModel) {
    apitest::LoopbackAPI loopback;
    loopback.auth.respond("GET", "/v1/authentication-methods", testsupport::ScriptedResponse::json(200, "{}"));
    loopback.service.respond("GET", "/v1/settings", testsupport::ScriptedResponse::json(200, ""));
    auto methods = fetchAuthMethods(loopback.api, "acme");
    auto settings = fetchOrganizationSettings(loopback.api);
    ASSERT_TRUE(apitest::runUntil([&] { return !methods.isPending() && !settings.isPending(); }));
    const auto* error = clientapi::errorAs<ResponseError>(methods.error());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ResponseError::Case::invalidResponseData);
    ASSERT_TRUE(settings.isFulfilled());
    ASSERT_TRUE(settings.value()->has_value());
    EXPECT_FALSE(settings.value()->value().data);
}

} // namespace
} // namespace velmora
