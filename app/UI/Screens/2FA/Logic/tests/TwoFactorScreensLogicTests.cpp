/*
 * Checks the parts of the two-factor screens that work without widgets: which elements a verify
 * screen shows, what the adapters say and forward, the rules for phone numbers and recovery codes,
 * the key URI with its QR code, and the order of an alert's callbacks. Most tests run a table of
 * inputs against expected results, with SCOPED_TRACE naming the failing row. The last test reads
 * the screens' own sources and compares the text keys found there with the English table.
 */
#include "Core/LocalizedString.h"
#include "UI/Screens/2FA/Logic/Choose2FAMethodDataProvider.h"
#include "UI/Screens/2FA/Logic/EnterPhoneNumberRules.h"
#include "UI/Screens/2FA/Logic/QRCodeDataProvider.h"
#include "UI/Screens/2FA/Logic/RecoveryCodesDataProvider.h"
#include "UI/Screens/2FA/Logic/TOTPKeyURI.h"
#include "UI/Screens/2FA/Logic/TwoFactorAlert.h"
#include "UI/Screens/2FA/Logic/VerifyAuthCodeAdapter.h"
#include "UI/Screens/2FA/Logic/VerifySetupSMSCodeAdapter.h"
#include "UI/Screens/2FA/Logic/VerifySetupTOTPCodeAdapter.h"
#include "UI/Screens/2FA/Logic/VerifyCodeViewDataProvider.h"

#include "platform/system/Bundle.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

namespace velmora {
namespace {

using Method = TwoFactorAuthMethod::Method;
using Type = VerifyCodeViewType;

// Without a phone number the method gets no config at all, which lets a test cover an SMS method
// whose number is unknown. The fixed token reappears in the expected handler calls.
TwoFactorAuthMethodData methodData(Method method, std::optional<std::string> phone = std::nullopt) {
    std::optional<TwoFactorAuthMethodConfig> config;
    if (phone) config = TwoFactorAuthMethodConfig(phone);
    return {TwoFactorAuthMethod(method, true, config), "tfa-token"};
}

// The expected lists are compared in order, so they also fix the layout. Set-up has the enable
// button and sign-in does not; SMS adds resend and timer. An alternate method slips in between
// those two: SMS with an alternate gives placeholder, resend, alternateMethod, timer, recovery.
// Signing in with a recovery code leaves just the placeholder.
TEST(VerifyCodeViewDataProvider, PartsForEachFlow) {
    struct Case {
        const char* name;
        std::shared_ptr<VerifyCodeAdapter> adapter;
        std::vector<Type> expected;
    };
    const std::vector<Case> cases{
        {"TOTP set-up", std::make_shared<VerifySetupTOTPCodeAdapter>(TwoFactorActivationKey(std::string("K")), std::weak_ptr<Setup2FATOTPCodeHandler>()),
         {Type::placeholder, Type::enable}},
        {"SMS set-up", std::make_shared<VerifySetupSMSCodeAdapter>("+44123", std::weak_ptr<Setup2FASMSCodeHandler>()),
         {Type::placeholder, Type::enable, Type::resend, Type::timer}},
        {"sign-in TOTP with SMS alternate",
         std::make_shared<VerifyAuthCodeAdapter>(methodData(Method::totp), methodData(Method::sms), std::weak_ptr<Auth2FAFlowCodeHandler>()),
         {Type::placeholder, Type::alternateMethod, Type::recovery}},
        {"sign-in SMS alone", std::make_shared<VerifyAuthCodeAdapter>(methodData(Method::sms), std::nullopt, std::weak_ptr<Auth2FAFlowCodeHandler>()),
         {Type::placeholder, Type::resend, Type::timer, Type::recovery}},
        {"sign-in SMS with alternate",
         std::make_shared<VerifyAuthCodeAdapter>(methodData(Method::sms), methodData(Method::totp), std::weak_ptr<Auth2FAFlowCodeHandler>()),
         {Type::placeholder, Type::resend, Type::alternateMethod, Type::timer, Type::recovery}},
        {"sign-in recovery", std::make_shared<VerifyAuthCodeAdapter>(methodData(Method::recovery), std::nullopt, std::weak_ptr<Auth2FAFlowCodeHandler>()),
         {Type::placeholder}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The handlers in the table are empty weak pointers, which is enough because the parts
        // depend on the flow alone.
        EXPECT_EQ(VerifyCodeViewDataProvider(c.adapter).viewTypes(), c.expected);
    }
}

// The sign-in flow's handler as the adapter sees it.
class RecordingCodeHandler : public Auth2FAFlowCodeHandler, public Setup2FASMSCodeHandler, public Setup2FATOTPCodeHandler {
public:
    // Turns each request into one line of text holding the arguments that arrived, and drops the
    // callbacks. A single list for the three handler interfaces shows the order across different
    // adapters.
    void verifyCode(const std::string& code, const TwoFactorAuthMethodData& method, TwoFactorErrorCallback) override {
        calls.push_back("verify " + code + " " + method.method.rawValue() + " " + method.token);
    }
    void resendCode(const std::string& token, TwoFactorSuccessCallback, TwoFactorErrorCallback) override {
        calls.push_back("resend " + token);
    }
    void useAlternateMethod(const TwoFactorAuthMethodData& method) override {
        calls.push_back("alternate " + method.method.rawValue());
    }
    void useRecoveryCode(const std::string& token) override { calls.push_back("recovery " + token); }
    void verifySMSCode(const std::string& code, TwoFactorErrorCallback) override { calls.push_back("verify sms " + code); }
    void resendSMSCode(const std::string& phone, TwoFactorSuccessCallback, TwoFactorErrorCallback) override {
        calls.push_back("resend sms " + phone);
    }
    void verifyTOTPCode(const std::string& code, const TwoFactorActivationKey& key, TwoFactorErrorCallback) override {
        calls.push_back("verify totp " + code + " " + key.token);
    }
    std::vector<std::string> calls;
};

// Sends ten requests through four adapters that share one handler, then lets go of the handler and
// tries again.
TEST(VerifyCodeAdapters, TextsAndForwarding) {
    auto handler = std::make_shared<RecordingCodeHandler>();
    VerifyAuthCodeAdapter authSMS(methodData(Method::sms, "+37060000000"), methodData(Method::totp), handler);
    VerifyAuthCodeAdapter authTOTP(methodData(Method::totp), std::nullopt, handler);
    VerifyAuthCodeAdapter authNoNumber(methodData(Method::sms), std::nullopt, handler);
    VerifySetupSMSCodeAdapter setupSMS("+441234567", handler);
    VerifySetupTOTPCodeAdapter setupTOTP(TwoFactorActivationKey(std::string("SECRET")), handler);

    const auto phoneTemplate = localizedString("verify_phone_number_subtitle");
    EXPECT_EQ(authSMS.subtitle(), formatLocalizedTemplate(phoneTemplate, "+37060000000"));
    // Checked besides the full text, since comparing with the same template would still pass if
    // the template had no slot for the number.
    EXPECT_NE(authSMS.subtitle().find("+37060000000"), std::string::npos);
    EXPECT_EQ(authNoNumber.subtitle(), formatLocalizedTemplate(phoneTemplate, ""));
    EXPECT_EQ(authTOTP.subtitle(), localizedString("2fa_verify_totp_code_subtitle"));
    EXPECT_EQ(VerifyAuthCodeAdapter(methodData(Method::recovery), std::nullopt, handler).subtitle(), "");
    EXPECT_EQ(authSMS.title(), localizedString("account_2fa_methods_title"));
    EXPECT_EQ(authSMS.buttonTitle(), "");
    EXPECT_NE(setupSMS.subtitle().find("+441234567"), std::string::npos);
    EXPECT_EQ(setupTOTP.buttonTitle(), localizedString("2fa_verify_totp_code_button_title"));

    authSMS.verify("123456", {});
    authSMS.resendCode({}, {});
    // Goes out with the alternate method, so the handler sees "alternate totp" although this
    // adapter signs in by sms.
    authSMS.useAlternateMethod();
    authSMS.useRecoveryCode();
    authTOTP.useAlternateMethod();  // no alternate: nothing
    setupSMS.verify("654321", {});
    setupSMS.resendCode({}, {});
    // Set-up has no recovery code, so this call must leave no trace, and neither must the resend
    // for the authenticator app below.
    setupSMS.useRecoveryCode();
    setupTOTP.verify("111222", {});
    setupTOTP.resendCode({}, {});
    // Ten requests give seven entries: the missing alternate, the recovery code during set-up and
    // the app's resend add nothing.
    EXPECT_EQ(handler->calls, (std::vector<std::string>{"verify 123456 sms tfa-token", "resend tfa-token", "alternate totp",
                                                        "recovery tfa-token", "verify sms 654321", "resend sms +441234567",
                                                        "verify totp 111222 SECRET"}));

    // A released flow: nothing is forwarded and nothing is called back.
    handler.reset();
    bool called = false;
    authSMS.verify("123456", [&](std::exception_ptr) { called = true; });
    authSMS.resendCode([&] { called = true; }, [&](std::exception_ptr) { called = true; });
    setupSMS.verify("123456", [&](std::exception_ptr) { called = true; });
    EXPECT_FALSE(called);
}

TEST(Choose2FAMethodDataProvider, AlwaysHeadlineAuthenticatorAppThenSMS) {
    Choose2FAMethodDataProvider provider("Title", "Subtitle");
    auto items = provider.items();
    // An assertion and not an expectation, because the lines below index into the list.
    ASSERT_EQ(items.size(), 3u);
    using Kind = Choose2FAMethodDataProvider::ViewType::Kind;
    EXPECT_EQ(items[0].kind, Kind::headlines);
    EXPECT_EQ(items[0].title, "Title");
    EXPECT_EQ(items[0].subtitle, "Subtitle");
    EXPECT_EQ(items[1].method, Method::totp);
    EXPECT_EQ(items[1].title, localizedString("account_2fa_enable_totp_method_title"));
    EXPECT_EQ(items[2].method, Method::sms);
    EXPECT_EQ(items[2].subtitle, localizedString("setup_2fa_enable_sms_method_subtitle"));
    EXPECT_EQ(items[1].buttonTitle, localizedString("2fa_toggle_button_enable_title"));
    EXPECT_EQ(items[1].buttonTitle, items[2].buttonTitle);
}

// Codes are cut into rows of four with the remainder in the last row: ten codes give 4, 4 and 2.
// Eight give exactly 4 and 4 with no empty row after them, and no codes give no rows.
TEST(RecoveryCodesDataProvider, RowsOfFourUpperCased) {
    struct Case {
        std::vector<std::string> codes;
        std::vector<std::size_t> rowSizes;
    };
    for (const auto& c : std::vector<Case>{{{}, {}},
                                           {{"a"}, {1}},
                                           {std::vector<std::string>(8, "x"), {4, 4}},
                                           {std::vector<std::string>(10, "abcde12345"), {4, 4, 2}}}) {
        SCOPED_TRACE(c.codes.size());
        std::vector<TwoFactorRecoveryCode> codes;
        for (const auto& code : c.codes) codes.emplace_back(code);
        auto rows = RecoveryCodesDataProvider(TwoFactorRecoveryCodesList(codes)).rows();
        std::vector<std::size_t> sizes;
        for (const auto& row : rows) sizes.push_back(row.size());
        EXPECT_EQ(sizes, c.rowSizes);
    }
    auto rows = RecoveryCodesDataProvider(TwoFactorRecoveryCodesList(std::vector<TwoFactorRecoveryCode>{TwoFactorRecoveryCode(std::string("ab12cd34ef")),
                                                                      TwoFactorRecoveryCode(std::string("ZZ99yy88xx"))}))
                    .rows();
    // Lower-case letters are raised while digits and capitals stay as they are, and the codes keep
    // their order.
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"AB12CD34EF", "ZZ99YY88XX"}}));
    EXPECT_EQ(RecoveryCodesDataProvider::title(Method::sms), localizedString("setup_2fa_sms_success_title"));
    EXPECT_EQ(RecoveryCodesDataProvider::title(Method::recovery), "");
    EXPECT_EQ(RecoveryCodesDataProvider::alertSubtitle(Method::totp), localizedString("2fa_totp_recovery_codes_alert_subtitle"));
    EXPECT_EQ(RecoveryCodesDataProvider::alertSubtitle(Method::unknown), "");
    // Nine characters are one too few; ten make a complete code.
    EXPECT_FALSE(RecoveryCodeInputRules::isComplete("ABCDE1234"));
    EXPECT_TRUE(RecoveryCodeInputRules::isComplete("ABCDE12345"));
}

// Only digits count, so "12 34-5" has five. Submitting takes a country and 5 to 15 digits, both
// ends included. The length error appears for 1 to 4 digits or more than 15, but not for none at
// all, so a field without digits raises no error and still cannot be submitted.
TEST(EnterPhoneNumberRules, DigitCountsButtonAndReturnGuard) {
    struct Case {
        const char* text;
        bool hasCountry;
        int digits;
        bool canSubmit;
        bool lengthError;
    };
    const Case cases[]{
        {"", true, 0, false, false},
        {"1234", true, 4, false, true},
        {"12345", true, 5, true, false},
        {"12 34-5", true, 5, true, false},
        {"123456789012345", true, 15, true, false},
        {"1234567890123456", true, 16, false, true},
        {"12345", false, 5, false, false},  // no country: "" would be sent
        {"abc", true, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(EnterPhoneNumberRules::digitCount(c.text), c.digits);
        EXPECT_EQ(EnterPhoneNumberRules::canSubmit(c.text, c.hasCountry), c.canSubmit);
        EXPECT_EQ(EnterPhoneNumberRules::showsLengthErrorAtEndOfEditing(c.text), c.lengthError);
    }
}

// Letters, digits, "-", "." and "_" stay as they are; other bytes become percent codes. Without
// that, a key such as "K&x=1+2#" would end at its "&" and add a parameter of its own. Encoding
// goes byte by byte, so the two UTF-8 bytes of an accented letter become "%C3%A9".
TEST(TOTPKeyURI, EncodesLabelAndValues) {
    struct Case {
        std::string organization;
        std::string key;
        std::string expected;
    };
    const Case cases[]{
        {"acme-corp.eu_1", "JBFHX9CSUMMI2IFV", "otpauth://totp/acme-corp.eu_1?secret=JBFHX9CSUMMI2IFV&issuer=Velmora"},
        {"a b/c", "K&x=1+2#", "otpauth://totp/a%20b%2Fc?secret=K%26x%3D1%2B2%23&issuer=Velmora"},
        {"caf\xC3\xA9", "?%", "otpauth://totp/caf%C3%A9?secret=%3F%25&issuer=Velmora"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(makeTOTPKeyURI(c.organization, TwoFactorActivationKey(c.key)), c.expected);
    }
}

class StoredOrganization : public OrganizationIdStorage {
public:
    std::optional<std::string> organizationId() const override { return id; }
    void setOrganizationId(const std::optional<std::string>& value) override { id = value; }
    std::optional<std::string> id;
};

// Builds the provider once without and once with an organization id, then tries the matrix
// function on texts it has to refuse.
TEST(QRCodeDataProvider, ImageOnlyWithAnOrganizationAndASCII) {
    StoredOrganization store;
    QRCodeDataProvider none(TwoFactorActivationKey(std::string("KEY")), &store);
    // Without an organization there is no label for the URI, so both text and image are missing,
    // but the key itself is still there to be shown.
    EXPECT_FALSE(none.qrImageString);
    EXPECT_FALSE(none.qrCode);
    EXPECT_EQ(none.activationKey.token, "KEY");

    store.id = "acme";
    // A new provider, because the URI and the image are held as its members and the first one was
    // made before the id was set.
    QRCodeDataProvider provider(TwoFactorActivationKey(std::string("KEY")), &store);
    EXPECT_EQ(provider.qrImageString, "otpauth://totp/acme?secret=KEY&issuer=Velmora");
    ASSERT_TRUE(provider.qrCode);
    // Version 2 or more (25+ modules) plus four light modules on each side.
    EXPECT_GE(provider.qrCode->size, 25 + 8);
    // The corner lies in the light margin, four modules wide, so the symbol itself starts at 4, 4.
    EXPECT_FALSE(provider.qrCode->isDark(0, 0));
    EXPECT_TRUE(provider.qrCode->isDark(4, 4));  // the finder pattern's corner

    EXPECT_FALSE(makeQRCodeMatrix("otpauth://totp/caf\xC3\xA9"));
    // The explicit length keeps the zero byte and what follows it; without it the string would end
    // after "a".
    EXPECT_FALSE(makeQRCodeMatrix(std::string("a\0b", 3)));
    // The largest QR code holds 4296 characters of this kind, so 8000 cannot fit at any size.
    EXPECT_FALSE(makeQRCodeMatrix(std::string(8000, 'A')));  // more than a QR code holds
}

// Choosing a button and closing the window are two separate ways out, and just one of them may
// report. A pressed button uses up the close handler, so the windowDidClose() that follows stays
// silent.
TEST(TwoFactorAlert, ButtonClosesFirstThenRunsItsHandlerAndNeverTheCloseHandler) {
    std::vector<std::string> order;
    TwoFactorAlertSession session([&] { order.push_back("close window"); });
    session.closeHandler = [&] { order.push_back("close handler"); };
    // The window closes before the handler runs, so a handler that opens another screen does not
    // have it closed again by this alert.
    performTwoFactorAlertAction(&session, {"OK", [&] { order.push_back("handler"); }});
    session.windowDidClose();
    EXPECT_EQ(order, (std::vector<std::string>{"close window", "handler"}));

    order.clear();
    TwoFactorAlertSession other([&] { order.push_back("close window"); });
    other.closeHandler = [&] { order.push_back("close handler"); };
    other.windowDidClose();  // the window's own close
    // A second report of the same close must not run the handler again.
    other.windowDidClose();
    EXPECT_EQ(order, (std::vector<std::string>{"close handler"}));

    order.clear();
    performTwoFactorAlertAction(nullptr, {"OK", {}});  // no delegate, no handler: nothing
    EXPECT_TRUE(order.empty());
}

// Every text key the two-factor screens look up is in the English table.
TEST(TwoFactorScreens, EveryLocalizedKeyExists) {
    const auto table = englishLocalizableTable();
    ASSERT_TRUE(table);
    // The tests run from the source tree's resources, beside which the screens' sources sit.
    auto screens = platform::Bundle::main().resourcePath().parent_path() / "app" / "UI" / "Screens" / "2FA";
    ASSERT_TRUE(std::filesystem::is_directory(screens)) << screens;
    std::set<std::string> keys;
    // Finds a literal key directly after the bracket or behind a condition, and then takes both
    // branches: localizedString(last ? "a" : "b") yields a and b. The condition itself may contain
    // no quote or bracket. White space may include line breaks, so a wrapped call is found as
    // well.
    std::regex lookup(R"re(localizedString\(\s*(?:[^"()]*\?\s*)?"([^"]+)"(?:\s*:\s*"([^"]+)")?)re");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(screens)) {
        // Tests are left out, since the keys they mention are not lookups made by the screens.
        if (entry.path().extension() != ".cpp" || entry.path().string().find("/tests/") != std::string::npos) continue;
        std::ifstream file(entry.path());
        // The whole file goes into one string, because a match can run over several lines. The
        // string must outlive the iterator below, which points into it.
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        for (std::sregex_iterator it(text.begin(), text.end(), lookup), end; it != end; ++it) {
            keys.insert((*it)[1]);
            // A plain lookup has no second branch; without this check an empty key would be added
            // and then reported as missing.
            if ((*it)[2].matched) keys.insert((*it)[2]);
        }
    }
    // Guards against an empty pass: if the pattern or the path stopped matching, the loop below
    // would have nothing to check and would succeed.
    EXPECT_GT(keys.size(), 25u);  // the scan finds the lookups at all
    // Expectations let the loop go on, so one run names all the missing keys.
    for (const auto& key : keys) EXPECT_TRUE(table->count(key)) << key;
}

} // namespace
} // namespace velmora
