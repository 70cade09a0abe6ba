/*
 * Checks the fixed material the sign-in screens rely on: texts, colours, pictures and error
 * messages. Keys and picture names are gathered partly from hand-kept lists and partly from the
 * presentation models, then looked up in the English table or the image catalogue. The error cases
 * feed ready-made exceptions to signInErrorText and compare the sentence it returns. None of this
 * needs a window, a service or a run loop, and the tests share no state.
 */
#include "Auth/LocalPasscodePurpose.h"
#include "Common/Logic/ImageCatalogue.h"
#include "Core/LocalizedString.h"
#include "UI/Screens/Onboarding/Logic/AuthMethodPresentation.h"
#include "UI/Screens/Onboarding/Logic/PermissionScreenModel.h"
#include "UI/Screens/Onboarding/Logic/SignInErrorText.h"
#include "API/B2BException.h"
#include "Auth/AuthenticatorError.h"

#include "ClientAPISDK/ClientAPIException.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Every text key the onboarding, sign-in, permission, passcode and wizard screens show has
// an English text.
TEST(OnboardingTexts, EveryKeyHasAnEnglishText) {
    auto table = englishLocalizableTable();
    // The table is dereferenced below, so the test has to stop here if it couldn't be had.
    ASSERT_TRUE(table);
    // Keys that no model hands out are listed by hand, and a new one has to be added here to be
    // covered. The loops below add the keys that the models give for each kind.
    std::vector<std::string> keys{
        "welcome_screen_title", "welcome_screen_description", "welcome_screen_info_text", "organization_id_placeholder",
        "invalid_organization_id_error", "login_screen_title_format", "choose_preferred_login",
        "login_issue_single_provider_text", "login_issue_single_provider_action", "couldnt_sign_you_in", "close",
        "cancel", "done", "email_placeholder", "password_placeholder", "enter_your_credentials", "sign_in",
        "forgot_password", "reset_password", "invalid_email", "got_it", "toc_heading_title", "toc_heading_subtitle",
        "toc_agree_action_title", "toc_disagree_action_title", "critical_version_screen_title",
        "critical_version_screen_note", "local_passcode_incorrect_passcode_message",
        "biometrics_enable_authentication_reason", "biometrics_disable_authentication_reason",
        "biometrics_connect_to_gateway_template", "biometrics_required_title", "biometrics_required_description",
        "biometrics_required_action_title", "biometrics_required_skip_title", "biometrics_setup_completed_title",
        "biometrics_setup_completed_description", "environment_production", "environment_test"};
    // The methods are written out, so a new AuthMethod isn't covered until it is added here and in
    // the picture test. AuthMethod::unknown is left out.
    for (AuthMethod method : {AuthMethod::account, AuthMethod::google, AuthMethod::entraID, AuthMethod::okta,
                              AuthMethod::oneLogin, AuthMethod::jumpCloud}) {
        auto look = AuthMethodPresentation::of(method);
        keys.push_back(look.signInTitleKey);
        // A method may have no requirement text. Its key is then empty, and looking that up would
        // fail for a text that no screen shows.
        if (!look.loginRequirementKey.empty()) keys.push_back(look.loginRequirementKey);
    }
    for (auto kind : {PermissionScreenModel::Kind::vpnProfile, PermissionScreenModel::Kind::systemExtension,
                      PermissionScreenModel::Kind::keychainAccess}) {
        auto k = PermissionScreenModel::keys(kind);
        keys.insert(keys.end(), {k.title, k.description, k.warning});
    }
    using P = LocalPasscodePurpose::Case;
    for (auto kind : {P::authenticate, P::enableBiometrics, P::enablePasscode, P::disable, P::changeOld, P::changeNew}) {
        auto purpose = LocalPasscodePurpose::of(kind);
        keys.insert(keys.end(), {purpose.titleKey(), purpose.subtitleKey(), purpose.actionTitleKey()});
    }
    // An expectation, not an assertion, so one run names all the missing keys and not just the
    // first.
    for (const auto& key : keys) EXPECT_TRUE(table->count(key)) << key;
    // The templates take their one argument.
    for (const char* key : {"login_screen_title_format", "local_passcode_auth_to_gateway_title_template",
                            "local_passcode_auth_subtitle", "biometrics_connect_to_gateway_template"}) {
        // at() throws for a key the table lacks, which fails the test as well. The check is that
        // "%@" occurs somewhere in the text; without it the argument would have no place to go.
        EXPECT_NE(table->at(key).find("%@"), std::string::npos) << key;
    }
}

// Spot checks on the looks: OneLogin shares Google's button background, and the account method has
// neither a picture name nor an analytics action, which the picture count further down depends on.
TEST(OnboardingTexts, MethodLooks) {
    EXPECT_EQ(AuthMethodPresentation::of(AuthMethod::google).titleColor, Color::rgb255(90, 90, 90));
    EXPECT_EQ(AuthMethodPresentation::of(AuthMethod::oneLogin).buttonBackgroundImage,
              std::optional<std::string>("GoogleButtonBackground"));
    EXPECT_EQ(AuthMethodPresentation::of(AuthMethod::okta).titleColor, Color::white());
    EXPECT_FALSE(AuthMethodPresentation::of(AuthMethod::account).analyticsAction);
    EXPECT_FALSE(AuthMethodPresentation::of(AuthMethod::account).imageName);
    EXPECT_EQ(AuthMethodPresentation::of(AuthMethod::jumpCloud).analyticsAction,
              std::optional<std::string>("Login with JumpCloud"));
}

} // namespace
} // namespace velmora

namespace velmora {
namespace {

// Every picture the sign-in screens and the navigation window name is one of our images:
// a missing one leaves a button as a plain fill or a screen without its side picture.
TEST(OnboardingTexts, EveryImageTheSignInScreensNameExists) {
    // These three belong to the screens and the window themselves; the rest come from the method
    // looks.
    std::vector<std::string> names{"AccountLoginImage", "GoBackImage", "GoForwardImage"};
    for (AuthMethod method : {AuthMethod::google, AuthMethod::account, AuthMethod::entraID, AuthMethod::okta,
                              AuthMethod::oneLogin, AuthMethod::jumpCloud}) {
        const auto look = AuthMethodPresentation::of(method);
        // The three names are optional, and those that are absent are skipped, since there is no
        // file to look for.
        for (const auto& name : {look.buttonBackgroundImage, look.methodImage, look.imageName}) {
            if (name) names.push_back(*name);
        }
    }
    // Three fixed names, six backgrounds, six method images and five picture names make 20, the
    // account method having no picture name. Shared names are counted each time, so the Google
    // background counts for OneLogin too. The total catches a look that loses a name, which the
    // loop below couldn't notice.
    EXPECT_EQ(names.size(), 3u + 6 + 6 + 5);
    for (const auto& name : names) {
        const auto path = ImageCatalogue::path(name);
        // The path is dereferenced on the next line, so a missing name stops the test here.
        ASSERT_TRUE(path) << name;
        // A file that can't be opened reads as empty text and so fails the check on its first
        // characters.
        std::ifstream file(*path);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // rfind with position 0 looks at the start of the text alone, so this is a prefix test. An
        // XML declaration or a comment before the svg tag would fail it.
        EXPECT_EQ(text.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u) << name;
    }
}

// A failed request reads as the service's or the error's own message, never as the case
// name the exception carries for the log.
TEST(OnboardingTexts, SignInErrorTextShowsMessagesWithoutCaseNames) {
    using clientapi::ClientAPIException;
    struct Case {
        const char* name;
        std::exception_ptr error;
        std::string expected;
    };
    // Taken from the same function the app uses, so a change of wording in the table doesn't break
    // the cases.
    const std::string unknown = unknownAPIErrorMessage();
    // A message the exception carries is shown as it is, and what() serves for a standard
    // exception, as with "disk full". The general message stands in when a service error has no
    // message, when the sign-in ended without a code and when the pointer is null.
    const Case cases[] = {
        {"unreachable service", std::make_exception_ptr(ClientAPIException(ClientAPIException::Case::internalException,
                                                                            std::nullopt, unknown)),
         unknown},
        {"service message", std::make_exception_ptr(ClientAPIException(ClientAPIException::Case::unauthorizedException,
                                                                        301001, std::string("Session expired"))),
         "Session expired"},
        {"no message", std::make_exception_ptr(ClientAPIException(ClientAPIException::Case::internalException)), unknown},
        {"organization error", std::make_exception_ptr(B2BException(B2BException::Case::invalidCredentials, 1101,
                                                                     std::string("Wrong e-mail or password"))),
         "Wrong e-mail or password"},
        {"sign-in without callback", std::make_exception_ptr(AuthenticatorError(AuthenticatorError::Case::noAuthCode)),
         unknown},
        {"other error", std::make_exception_ptr(std::runtime_error("disk full")), "disk full"},
        {"nothing", nullptr, unknown},
    };
    for (const auto& c : cases) {
        // The case name is printed on failure, because two cases that expect the general message
        // would look alike otherwise.
        EXPECT_EQ(signInErrorText(c.error), c.expected) << c.name;
    }
}

} // namespace
} // namespace velmora
