// Error bodies, the default mapper, retry policies, configuration limits and outcomes.
#include "ClientAPISDK/ClientAPIExceptionMapExtension.h"
#include "ClientAPISDK/DataResponse.h"
#include "ClientAPISDK/DefaultRequestRetryExtension.h"
#include "ClientAPISDK/UserDefaultsTokensStorageExtension.h"

#include "SdkTestSupport.h"

#include "platform/http/HttpError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace clientapi;
using C = ClientAPIException::Case;

namespace {
// Without a status there is no HTTP response at all, as after a transport failure. That differs
// from a response whose status reports an error.
DataResponse responseWith(std::optional<int> status, std::optional<std::string> body, Error error = nullptr) {
    std::optional<platform::HttpResponse> raw;
    if (status) {
        raw = platform::HttpResponse();
        raw->statusCode = *status;
    }
    return DataResponse(std::nullopt, std::move(body), std::move(raw), std::move(error));
}

// Runs the default mapper with a placeholder request. The exception is returned by value because
// the pointer refers into error, which is gone once the function ends. A wrong type is reported by
// the EXPECT, and the fallback value lets the caller's loop go on.
ClientAPIException mapped(const DataResponse& response) {
    DataRequest request(false, std::make_shared<sdktest::TestEndpoint>("/x"));
    auto error = ClientAPIExceptionMapExtension().map(request, response);
    const auto* exception = errorAs<ClientAPIException>(error);
    EXPECT_NE(exception, nullptr);
    return exception ? *exception : ClientAPIException::unknown(std::nullopt);
}
} // namespace

// The rows all use status 400, so the kind can come from the code in the body alone. Codes 1003
// and 1009 share one case, and codes without a case of their own, such as 0 and -5, become
// internalException while code() keeps the number sent.
TEST(ErrorBodies, ServerCodesMapOntoCases) {
    struct Case { int code; C kind; };
    const Case cases[] = {
        {1000, C::mandatoryParameterMissingException}, {1001, C::unauthorizedException},
        {1002, C::invalidAuthorizationHeaderException}, {1003, C::invalidRenewTokenException},
        {1009, C::invalidRenewTokenException},         {1004, C::invalidXIdentityException},
        {1005, C::invalidPasswordException},           {1006, C::userAlreadyExistsException},
        {1007, C::invalidUsernameException},           {1008, C::invalidIPAddressException},
        {1011, C::unableToFindRecommendedBundleException}, {2004, C::usernameMustNotBeEmptyException},
        {2005, C::passwordMustNotBeEmptyException},    {1010, C::internalException},
        {0, C::internalException},                     {-5, C::internalException},
    };
    for (const auto& c : cases) {
        auto exception = mapped(responseWith(400, sdktest::errorBody(c.code, "text")));
        EXPECT_EQ(exception.kind(), c.kind) << c.code;
        EXPECT_EQ(exception.code(), c.code);
        EXPECT_EQ(exception.message(), "text");
        EXPECT_EQ(exception.errorDescription(), "text");
    }
    // A missing message and an empty one differ in message(), but errorDescription() gives empty
    // text where there is none.
    auto withoutMessage = mapped(responseWith(500, sdktest::errorBody(1010)));
    EXPECT_EQ(withoutMessage.kind(), C::internalException);
    EXPECT_FALSE(withoutMessage.message());
    EXPECT_EQ(withoutMessage.errorDescription(), "");
    // A null message is read as a missing one and does not spoil the body, so the code still
    // decides the kind.
    auto nullMessage = mapped(responseWith(400, R"({"errors":{"code":2005,"message":null}})"));
    EXPECT_EQ(nullMessage.kind(), C::passwordMustNotBeEmptyException);
    EXPECT_FALSE(nullMessage.message());
    // Keys the decoder does not know are ignored, both beside "errors" and inside it.
    auto extraKeys = mapped(responseWith(400, R"({"x":1,"errors":{"code":1001,"y":[],"message":"m"}})"));
    EXPECT_EQ(extraKeys.kind(), C::unauthorizedException);
    EXPECT_EQ(ClientAPIException(std::nullopt).kind(), C::internalException);
    EXPECT_FALSE(ClientAPIException(std::nullopt).code());
}

// One part of the wrong type spoils the whole body: code 1001 with a number as message is not read
// as unauthorized but as unknown. The code is then the HTTP status if there is one, else that of
// the transport error, such as -1009 for no connection, and -99 if there is neither. A code sent
// as text is not converted to a number.
TEST(ErrorBodies, WhatIsNoErrorBodyBecomesUnknownWithTheBestCode) {
    struct Case { const char* name; DataResponse response; std::int64_t code; };
    const Case cases[] = {
        {"not JSON", responseWith(502, std::string("<html>")), 502},
        {"no errors key", responseWith(400, std::string(R"({"error":"x"})")), 400},
        {"errors is a list", responseWith(401, std::string(R"({"errors":[{"code":1001}]})")), 401},
        {"code missing", responseWith(403, std::string(R"({"errors":{"message":"m"}})")), 403},
        {"code is text", responseWith(403, std::string(R"({"errors":{"code":"1001"}})")), 403},
        {"message is a number", responseWith(403, std::string(R"({"errors":{"code":1001,"message":5}})")), 403},
        {"empty body", responseWith(404, std::string("")), 404},
        {"transport error", responseWith(std::nullopt, std::nullopt,
                                         std::make_exception_ptr(platform::HttpError(platform::HttpErrorCode::notConnectedToInternet, ""))),
         -1009},
        {"nothing at all", responseWith(std::nullopt, std::nullopt), -99},
    };
    for (const auto& c : cases) {
        auto exception = mapped(c.response);
        EXPECT_EQ(exception.kind(), C::unknownException) << c.name;
        EXPECT_EQ(exception.code(), c.code) << c.name;
        EXPECT_EQ(exception.errorDescription(), "") << c.name;
    }
}

// Success needs a status from 200 to 299 and no error, so the rows sit on both edges of that
// range. An error beside status 200 makes the result a failure, yet statusCode() still gives 200.
// Without a response the code is that of the error, -1001 for a timeout, or -99.
TEST(Outcomes, StatusAndErrorDecideSuccess) {
    struct Case { std::optional<int> status; bool withError; DataResponse::Result result; int statusCode; };
    const Case cases[] = {
        {200, false, DataResponse::Result::success, 200}, {299, false, DataResponse::Result::success, 299},
        {199, false, DataResponse::Result::failure, 199}, {300, false, DataResponse::Result::failure, 300},
        {304, false, DataResponse::Result::failure, 304}, {401, false, DataResponse::Result::failure, 401},
        {200, true, DataResponse::Result::failure, 200},
        {std::nullopt, true, DataResponse::Result::failure, -1001},
        {std::nullopt, false, DataResponse::Result::failure, -99},
    };
    for (const auto& c : cases) {
        Error error = c.withError ? std::make_exception_ptr(platform::HttpError(platform::HttpErrorCode::timedOut, "")) : nullptr;
        auto response = responseWith(c.status, std::nullopt, error);
        EXPECT_EQ(response.result(), c.result) << c.status.value_or(-1);
        EXPECT_EQ(response.statusCode(), c.statusCode);
    }
}

// The retry count is the index into the table of ranges: count 1 picks the second range, 15 to 30.
// Delays are whole numbers, and both ends of a range are allowed.
TEST(RetryPolicy, DelaysComeFromTheRangeOfTheRetryCount) {
    DataRequest request(false, std::make_shared<sdktest::TestEndpoint>("/x"));
    DefaultRequestRetryExtension policy;
    EXPECT_EQ(policy.maxRetryTimes, 3);
    const std::pair<int, int> expected[] = {{1, 15}, {15, 30}, {30, 60}};
    for (std::uint64_t count = 0; count < 3; ++count) {
        request.retryCount = count;
        // The delay varies from call to call, so many draws are taken to make a value outside the
        // range likely to show.
        for (int draw = 0; draw < 200; ++draw) {
            double delay = policy.retryDelay(request);
            EXPECT_EQ(delay, std::floor(delay));
            EXPECT_GE(delay, expected[count].first);
            EXPECT_LE(delay, expected[count].second);
        }
    }
    // A count past the end of the table gives no delay, and must not read beyond it.
    request.retryCount = 3;
    EXPECT_EQ(policy.retryDelay(request), 0);

    // With this table the first three retries go out at once and waiting begins at count 3, so
    // count 1 gives 0.
    DefaultRequestRetryExtension app(6, std::vector<DefaultRequestRetryExtension::Interval>{{0, 0}, {0, 0}, {0, 0}, {1, 15}, {15, 30}, {30, 60}});
    request.retryCount = 1;
    EXPECT_EQ(app.retryDelay(request), 0);
    // Without a table of ranges there is nothing to draw from, and the delay is 0.
    DefaultRequestRetryExtension noTable(3, std::nullopt);
    EXPECT_EQ(noTable.retryDelay(request), 0);
}

// A retry needs a status from 500 to 599 and a count below the limit: with a limit of 3, count 2
// is retried and count 3 is not. A limit of 0 turns retries off. Neither 401 nor the timeout code
// -1001 is retried by this policy.
TEST(RetryPolicy, RetriesServerErrorsWhileRetriesRemain) {
    struct Case { int maxRetries; std::uint64_t retryCount; int status; bool retries; };
    const Case cases[] = {
        {3, 0, 500, true},  {3, 0, 599, true},  {3, 2, 503, true},  {3, 3, 500, false}, {3, 0, 499, false},
        {3, 0, 600, false}, {3, 0, 401, false}, {0, 0, 500, false}, {3, 0, -1001, false},
    };
    for (const auto& c : cases) {
        auto request = std::make_shared<DataRequest>(false, std::make_shared<sdktest::TestEndpoint>("/x"));
        request->retryCount = c.retryCount;
        // The zero ranges remove the delay, leaving the decision to retry as the one thing under
        // test.
        DefaultRequestRetryExtension policy(c.maxRetries, std::vector<DefaultRequestRetryExtension::Interval>{{0, 0}, {0, 0}, {0, 0}});
        // Counts the completions, because the policy must answer exactly once, also when it
        // refuses. The lambda refers to these locals, so the answer has to come before they go out
        // of scope.
        int answers = 0;
        RequestRetryResult answer;
        policy.retry(request, c.status, nullptr, [&](RequestRetryResult result) {
            ++answers;
            answer = result;
        });
        EXPECT_EQ(answers, 1);
        EXPECT_EQ(answer.kind == RequestRetryResult::Kind::retry, c.retries)
            << c.maxRetries << " " << c.retryCount << " " << c.status;
    }
}

TEST(ConfigurationLimits, RefreshTokenDurationAndBaseURLs) {
    using A = Configuration::AuthorizationType;
    for (double accepted : {300.0, 2592000.0, 3600.0}) {
        EXPECT_EQ(Configuration::make(nullptr, std::nullopt, A::basicAuth, accepted)->refreshTokenDuration(), accepted);
    }
    // No duration at all is allowed and stays unset; no default is filled in.
    EXPECT_FALSE(Configuration::make(nullptr, std::nullopt, A::basicAuth, std::nullopt)->refreshTokenDuration());
    for (double refused : {299.9, 2592000.5, std::nan(""), -1.0, std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(Configuration::make(nullptr, std::nullopt, A::basicAuth, refused), ConfigurationException) << refused;
    }
    Configuration none(nullptr, std::nullopt, A::basicAuth);
    EXPECT_EQ(none.apiBaseURL(), Configuration::defaultHost);
    EXPECT_EQ(none.authBaseURL(), Configuration::defaultHost);
    // The first argument is the sign-in URL and the second the API URL. Each falls back to the
    // default host on its own, so one missing URL does not discard the other.
    Configuration half(std::make_shared<sdktest::StaticURLProvider>(std::nullopt, "https://api.test"), std::nullopt, A::basicAuth);
    EXPECT_EQ(half.apiBaseURL(), "https://api.test");
    EXPECT_EQ(half.authBaseURL(), Configuration::defaultHost);
}

// Both instances use the default suite and so the same stored entry, which is why a change through
// one shows up in the other. The first check needs a store without tokens, and the test ends by
// clearing them again.
TEST(TokenStore, PersistsAcrossInstancesAndForgetsOnExpiry) {
    UserDefaultsTokensStorageExtension first;
    UserDefaultsTokensStorageExtension second;
    EXPECT_FALSE(first.tokens());
    // A missing user id must survive the way through JSON as missing, or the comparison with the
    // second instance's tokens would fail.
    first.setTokens(Tokens(std::nullopt, "access", "renew"));
    EXPECT_EQ(second.tokens(), Tokens(std::nullopt, "access", "renew"));
    EXPECT_EQ(second.accessToken(), "access");
    second.setTokens(std::nullopt);
    EXPECT_FALSE(first.tokens());
    first.setTokens(Tokens(1, "a", "r"));
    // Expiry removes the whole entry, the access token included, not just the refresh token.
    first.refreshTokensDidExpire();
    EXPECT_FALSE(second.tokens());
    EXPECT_FALSE(second.accessToken());
}
