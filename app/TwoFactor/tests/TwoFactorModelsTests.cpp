#include "API/B2BException.h"
#include "API/ModelDecoding.h"
#include "Models/TwoFactorActivationKey.h"
#include "Models/TwoFactorRecoveryCodesList.h"
#include "TwoFactor/TwoFactorServiceError.h"
#include "Models/TwoFactorSetupToken.h"

#include "ClientAPISDK/ClientAPIException.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using Method = TwoFactorAuthMethod::Method;
using Methods = std::vector<TwoFactorAuthMethod>;

TEST(TwoFactorModelsTest, MethodListDecoding) {
    struct Row {
        const char* body;
        std::optional<Methods> expected;
    };
    auto phone = TwoFactorAuthMethodConfig(std::string("+37060000000"));
    std::vector<Row> rows{
        {R"([{"method":"totp","enabled":true},{"method":"sms","enabled":false,"configuration":{"phone_no":"+37060000000"}}])",
         Methods{{Method::totp, true, std::nullopt}, {Method::sms, false, phone}}},
        {R"([{"method":"recovery","enabled":true}])", Methods{{Method::recovery, true, std::nullopt}}},
        // Case-sensitive words; anything else, null or absent is unknown.
        {R"([{"method":"TOTP","enabled":true}])", Methods{{Method::unknown, true, std::nullopt}}},
        {R"([{"method":"push","enabled":true}])", Methods{{Method::unknown, true, std::nullopt}}},
        {R"([{"method":null,"enabled":false}])", Methods{{Method::unknown, false, std::nullopt}}},
        {R"([{"enabled":true}])", Methods{{Method::unknown, true, std::nullopt}}},
        {R"([{"method":"sms","enabled":true,"configuration":{}}])",
         Methods{{Method::sms, true, TwoFactorAuthMethodConfig(std::nullopt)}}},
        {R"([])", Methods{}},
        // One element without "enabled" fails the whole list.
        {R"([{"method":"totp","enabled":true},{"method":"sms"}])", std::nullopt},
        {R"([{"method":"sms","enabled":"true"}])", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        EXPECT_EQ(clientapi::decodeJSON<Methods>(row.body), row.expected);
    }
}

TEST(TwoFactorModelsTest, RawValuesRoundTripAndUnknownWordsStayUnknown) {
    for (auto method : {Method::totp, Method::sms, Method::recovery, Method::unknown}) {
        EXPECT_EQ(TwoFactorAuthMethod::methodFromRawValue(TwoFactorAuthMethod::rawValue(method)), method);
    }
    EXPECT_EQ(TwoFactorAuthMethod::methodFromRawValue("Sms"), Method::unknown);
    EXPECT_EQ(TwoFactorAuthMethod::methodFromRawValue(""), Method::unknown);
}

TEST(TwoFactorModelsTest, ServiceAnswersDecodeTheirKeysAndRequireThem) {
    EXPECT_EQ(clientapi::decodeJSON<TwoFactorActivationKey>(R"({"token":"JBSWY3DP"})"), TwoFactorActivationKey(std::string("JBSWY3DP")));
    EXPECT_FALSE(clientapi::decodeJSON<TwoFactorActivationKey>(R"({"key":"JBSWY3DP"})"));
    EXPECT_EQ(clientapi::decodeJSON<TwoFactorSetupToken>(R"({"2fa_setup_token":"st"})"), TwoFactorSetupToken(std::string("st")));
    EXPECT_FALSE(clientapi::decodeJSON<TwoFactorSetupToken>(R"({"token":"st"})"));
    auto list = clientapi::decodeJSON<TwoFactorRecoveryCodesList>(R"({"recovery_codes":[{"code":"b"},{"code":"a"}]})");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->codes, (std::vector<TwoFactorRecoveryCode>{TwoFactorRecoveryCode(std::string("b")), TwoFactorRecoveryCode(std::string("a"))}));
    EXPECT_EQ(clientapi::decodeJSON<TwoFactorRecoveryCodesList>(R"({"recovery_codes":[]})")->codes.size(), 0u);
    EXPECT_FALSE(clientapi::decodeJSON<TwoFactorRecoveryCodesList>(R"({})"));
    EXPECT_FALSE(clientapi::decodeJSON<TwoFactorRecoveryCodesList>(R"({"recovery_codes":[{"text":"a"}]})"));
}

TEST(TwoFactorModelsTest, OnlyTheInvalidMultiFactorTokenCaseIsAnExpiredToken) {
    auto b2b = [](B2BException::Case kind, std::optional<std::int64_t> code) {
        return std::make_exception_ptr(B2BException(kind, code, std::string("any text")));
    };
    EXPECT_TRUE(isInvalidMultiFactorTokenError(b2b(B2BException::Case::invalidMultiFactorToken, 1008)));
    EXPECT_TRUE(isInvalidMultiFactorTokenError(b2b(B2BException::Case::invalidMultiFactorToken, std::nullopt)));
    EXPECT_FALSE(isInvalidMultiFactorTokenError(b2b(B2BException::Case::invalidMultiFactorCode, 1008)));
    EXPECT_FALSE(isInvalidMultiFactorTokenError(
        std::make_exception_ptr(TwoFactorServiceError(TwoFactorServiceError::Case::twoFactorMethodsMissing))));
    EXPECT_FALSE(isInvalidMultiFactorTokenError(nullptr));
}

} // namespace
} // namespace velmora
