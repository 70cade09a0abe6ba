/*
 * Pins down the rules for typed credentials, sign-in method decoding, the PKCE pair and token
 * storage. The validator, decoding and PKCE tests need no stored state, while the token storage
 * tests share one keychain service and rely on their fixture to clear it before and after. They
 * write both through LocalTokensStorage and straight into the keychain, which builds half-filled
 * states that setTokens would not leave behind. The renewal test then checks which token pairs
 * lead to a request and where it is sent.
 */
#include "../../API/tests/APITestSupport.h"

#include "Models/AuthMethod.h"
#include "Auth/Authenticator.h"
#include "API/B2BTokensRefreshExtension.h"
#include "Auth/CredentialsValidator.h"
#include "API/LocalTokensStorage.h"

#include "ClientAPISDK/JSONDecoding.h"

#include "platform/base/Crypto.h"

#include <sys/stat.h>

namespace velmora {
namespace {

TEST(CredentialsValidatorTest, OrganizationIdentifiers) {
    CredentialsValidator validator;
    // The whole text has to match and nothing is trimmed: the trailing newline case guards against
    // an end anchor that also accepts a final line break. One accented letter is enough to reject
    // a name, while punctuation alone passes.
    const std::vector<std::pair<std::optional<std::string>, bool>> cases{
        {"acme", true}, {"Acme-Corp_2.0", true}, {"._-", true}, {"9", true},
        {"", false}, {std::nullopt, false}, {"acme corp", false}, {"acme/corp", false},
        {"acmé", false}, {"acme\n", false}, {"acme!", false},
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(validator.isValidOrganizationId(text), valid) << text.value_or("<none>");
    }
}

TEST(CredentialsValidatorTest, EmailAddresses) {
    CredentialsValidator validator;
    // The domain needs a dot, so ada@acme fails, but a bracketed IP address is accepted in its
    // place. Acme.io passes because the capital opens its label, whereas aCme.io has it inside.
    const std::vector<std::pair<std::optional<std::string>, bool>> cases{
        {"ada@acme.io", true},
        {"Ada@Acme.io", true},
        {"\"ada#lovelace\"@acme.io", true},
        {"\"ada lovelace\"@acme.io", false},  // a blank is not among the quoted characters
        {"ада@acme.io", true},
        {"ada@[192.168.1.10]", true},
        {"ada.b+tag@mail.acme.io", true},
        {"ada@acme", false},
        {"ada@", false},
        {"@acme.io", false},
        {"", false},
        {std::nullopt, false},
        {"ada@aCme.io", false},    // a capital inside a label followed by a dot
        {"ada@acme.iO", true},     // the last character of the last label may be a capital
        {"ada@acme.cOm", true},    // inside the last label capitals pass
        {"ada lovelace@acme.io", false},
        {"ada@acme.io trailing", false},
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(validator.isValidEmail(text), valid) << text.value_or("<none>");
    }
    // Catches an accidental edit that changes the pattern's length; an edit of equal length has to
    // be caught by the cases above.
    EXPECT_EQ(std::string(CredentialsValidator::emailPattern).size(), 448u);
}

TEST(AuthMethodTest, RawValuesAndDecoding) {
    const std::vector<std::pair<AuthMethod, std::string>> raw{
        {AuthMethod::google, "google"},       {AuthMethod::office365, "office365"}, {AuthMethod::account, "email_password"},
        {AuthMethod::entraID, "azure_ad"},    {AuthMethod::okta, "okta"},           {AuthMethod::oneLogin, "one_login"},
        {AuthMethod::jumpCloud, "jumpcloud"}, {AuthMethod::unknown, "unknown"},
    };
    // Both directions are checked from one table, so a new method needs a raw text that no other
    // method uses.
    for (const auto& [method, text] : raw) {
        EXPECT_EQ(rawValue(method), text);
        EXPECT_EQ(authMethodFromRawValue(text), method);
    }
    // An unrecognized text, an absent key, a number and null each become unknown in their own
    // position, so one odd entry does not cost the rest of the list.
    auto list = clientapi::decodeJSON<std::vector<AuthMethod>>(
        R"([{"method":"google"},{"method":"saml"},{},{"method":7},{"method":null},{"method":"email_password"}])");
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (std::vector<AuthMethod>{AuthMethod::google, AuthMethod::unknown, AuthMethod::unknown,
                                              AuthMethod::unknown, AuthMethod::unknown, AuthMethod::account}));
    // The tolerance stops at the element's shape: a bare string instead of an object fails the
    // whole list.
    EXPECT_FALSE(clientapi::decodeJSON<std::vector<AuthMethod>>(R"(["google"])"));
}

TEST(PKCETest, VerifierAndChallengeFormat) {
    auto bytes = platform::Crypto::randomBytes(Authenticator::verifierByteCount);
    auto pkce = Authenticator::PKCE::make(bytes);
    // Base64 turns 3 bytes into 4 characters, so 60 characters with a single pad stand for 44
    // bytes: 14 full groups plus 2 bytes left over.
    EXPECT_EQ(pkce.verifier.size(), 60u);
    // A SHA-256 digest has 32 bytes, 10 full groups plus 2, which gives 44 characters and again
    // one pad.
    EXPECT_EQ(pkce.challenge.size(), 44u);
    EXPECT_EQ(pkce.verifier.back(), '=');
    EXPECT_NE(pkce.verifier[58], '=');
    EXPECT_EQ(pkce.challenge.back(), '=');
    EXPECT_NE(pkce.challenge[42], '=');
    // Challenge over the raw bytes, not over the verifier text.
    auto digest = platform::Crypto::sha256(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
    EXPECT_EQ(pkce.challenge, platform::Crypto::base64Encode(std::span<const std::uint8_t>(digest.data(), digest.size())));
    EXPECT_NE(pkce.challenge, platform::Crypto::base64Encode(
                                  std::span<const std::uint8_t>(platform::Crypto::sha256(pkce.verifier).data(), 32)));
    // A fixed input: standard alphabet with "+" and "/".
    std::vector<std::uint8_t> fixed(44, 0xFB);
    auto known = Authenticator::PKCE::make(fixed);
    // Three bytes of 0xFB split into the 6-bit values 62, 63, 47 and 59, which are +, /, v and 7.
    // The URL variant of the alphabet would begin with - and _ instead.
    EXPECT_EQ(known.verifier.substr(0, 4), "+/v7");
}

class TokensStorageTest : public ::testing::Test {
protected:
    void SetUp() override { apitest::clearTokens(); }
    // The folder's owner permissions are restored before clearing, because deleting entries needs
    // write access to it.
    void TearDown() override {
        auto folder = platform::Keychain::storeFolder();
        ::chmod(folder.c_str(), 0700);
        apitest::clearTokens();
    }
    std::shared_ptr<platform::Keychain> keychain = std::make_shared<platform::Keychain>(ServiceConstants::tokensKeychainService);
    // Must stay below keychain, since members are initialized in declaration order and this one
    // receives that pointer.
    LocalTokensStorage storage{keychain};
};

TEST_F(TokensStorageTest, PlaceholderAndCompletenessRules) {
    storage.setTokens(clientapi::Tokens(std::nullopt, "a", "r"));
    EXPECT_EQ(storage.retrieveTokens(), clientapi::Tokens(std::nullopt, "a", "r"));
    // Another instance sees the write at once.
    EXPECT_EQ(LocalTokensStorage::makeDefault()->retrieveTokens(), clientapi::Tokens(std::nullopt, "a", "r"));

    // An empty refresh token spoils the pair, and the access token from the earlier write is
    // removed too instead of being left as a stale half.
    storage.setTokens(clientapi::Tokens(std::nullopt, "a2", ""));
    EXPECT_FALSE(storage.retrieveTokens());
    EXPECT_FALSE(keychain->contains("access-token"));

    keychain->set("access-token", "only");
    EXPECT_FALSE(storage.retrieveTokens());

    // A stored value equal to its own key name counts as a placeholder. The two halves are tried
    // in turn, with the other one valid, so each check is proved separately.
    keychain->set("access-token", "access-token");
    keychain->set("refresh-token", "r");
    EXPECT_FALSE(storage.retrieveTokens());
    keychain->set("access-token", "a");
    keychain->set("refresh-token", "refresh-token");
    EXPECT_FALSE(storage.retrieveTokens());
}

TEST_F(TokensStorageTest, RefresherBuildsTheRenewalOnTheAuthenticationHost) {
    auto configuration = APIFactory::makeConfiguration(
        std::make_shared<apitest::StaticURLProvider>("https://auth.example", "https://api.example"));
    B2BTokensRefreshExtension refresher(configuration);
    EXPECT_FALSE(refresher.refreshRequest(std::nullopt));
    // An access token alone cannot be renewed, so no request is built.
    EXPECT_FALSE(refresher.refreshRequest(clientapi::Tokens(std::nullopt, "a", std::nullopt)));
    auto request = refresher.refreshRequest(clientapi::Tokens(std::nullopt, "a", "r"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->baseUrl, "https://auth.example");
    EXPECT_EQ(request->endpoint->path(), "/v1/tokens/renew");
    EXPECT_EQ((*request->endpoint->parameters())["renew_token"], "r");
    // The request goes to the authentication host and still is not marked as an authentication
    // request; the two are independent.
    EXPECT_FALSE(request->isAuthRequest);
}

} // namespace
} // namespace velmora
