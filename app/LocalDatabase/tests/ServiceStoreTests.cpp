/*
 * Tests two stores against an SQL database: a user's list of services, and VPN credentials that
 * are split between a database row and a keychain item. Data goes in through database()->write,
 * which hands its connection to a store's replace or delete call. It is checked by reading through
 * the store, by counting rows, or by asking the keychain directly. The credential tests share a
 * fixture that empties the keychain before and after each test.
 */
#include "DatabaseTestSupport.h"

#include "LocalDatabase/Stores/LocalUserServicesCredentialsStorage.h"
#include "LocalDatabase/Stores/LocalUserServicesStorage.h"

namespace velmora::testing {
namespace {

using clientapi::Service;
using clientapi::UserService;
using clientapi::UserServicesCredentials;

TEST_F(DatabaseTest, UserServicesRoundTripWithDefaultsAndFindTheFirstVPNService) {
    auto storage = std::make_shared<LocalUserServicesStorage>(database());
    UserServicesRepository repository(storage);
    EXPECT_FALSE(repository.vpnService());
    auto expiry = platform::WallTime(std::chrono::seconds(1'800'000'000));
    std::vector<UserService> services = {
        UserService(std::nullopt, std::nullopt, std::nullopt, std::nullopt),
        UserService(2, expiry, true, Service(10, 99, "VPN", "vpn")),
        UserService(3, std::nullopt, false, Service(11, std::nullopt, "VPN again", "vpn")),
    };
    ASSERT_TRUE(database()->write([&](DatabaseConnection* c) { storage->replaceUserServices(c, services); }));
    // The same list is written twice on purpose: a replace that only added rows would leave six
    // services here instead of three.
    ASSERT_TRUE(database()->write([&](DatabaseConnection* c) { storage->replaceUserServices(c, services); }));
    auto stored = storage->userServices();
    ASSERT_EQ(stored.size(), 3u);
    // Absent fields read back as plain values where the store has a default: the missing id
    // becomes 0 and the missing flag false, while expiry and service stay empty.
    EXPECT_EQ(stored[0], UserService(0, std::nullopt, false, std::nullopt));
    EXPECT_EQ(stored[1], UserService(2, expiry, true, Service(10, std::nullopt, "VPN", "vpn"))) << "no parent id";
    // Entries 2 and 3 both carry a "vpn" service, so this also fixes the tie: the earlier one in
    // stored order wins.
    EXPECT_EQ(repository.vpnService()->id, 2);
    EXPECT_EQ(rowCount("RLMService"), 2) << "the services of replaced rows go with them";

    ASSERT_TRUE(database()->write([&](DatabaseConnection* c) { storage->deleteUserServices(c); }));
    EXPECT_TRUE(storage->userServices().empty());
    EXPECT_EQ(rowCount("RLMService"), 0);
}

class CredentialsTest : public DatabaseTest {
protected:
    void SetUp() override {
        // The test and the store share this one keychain object, so checks on keychain_ see
        // exactly what the store wrote or removed.
        keychain_ = std::make_shared<platform::Keychain>(LocalUserServicesCredentialsStorage::keychainService);
        keychain_->removeAll();
        storage_ = std::make_unique<LocalUserServicesCredentialsStorage>(database(), keychain_);
    }
    void TearDown() override { keychain_->removeAll(); }
    // A failed ASSERT leaves only this helper, not the calling test, which then carries on with
    // its own checks.
    void replace(const std::optional<UserServicesCredentials>& credentials) {
        ASSERT_TRUE(database()->write([&](DatabaseConnection* c) { storage_->replaceCredentials(c, credentials); }));
    }
    std::optional<int64_t> storedId() {
        auto connection = database()->connection();
        auto& select = connection->prepare("SELECT \"id\" FROM \"RLMUserServicesCredentials\"");
        std::optional<int64_t> id;
        if (select.step()) id = select.int64(0);
        // prepare returns a reference, so leaving this function does not destroy the statement;
        // the reset ends its read explicitly.
        select.reset();
        return id;
    }

    std::shared_ptr<platform::Keychain> keychain_;
    std::unique_ptr<LocalUserServicesCredentialsStorage> storage_;
};

TEST_F(CredentialsTest, PasswordLivesInTheKeychainOnlyUnderTheUserName) {
    EXPECT_FALSE(storage_->credentials());
    replace(UserServicesCredentials(std::nullopt, "vpnuser", "s3cret"));
    auto credentials = storage_->credentials();
    ASSERT_TRUE(credentials);
    EXPECT_EQ(credentials->username, "vpnuser");
    EXPECT_EQ(credentials->password(), "s3cret");
    // A missing id is stored as -1 here, unlike the user services, where it becomes 0.
    EXPECT_EQ(storedId(), -1);
    EXPECT_EQ(keychain_->get("vpnuser"), "s3cret");

    auto connection = database()->connection();
    auto& leak = connection->prepare("SELECT count(*) FROM \"RLMUserServicesCredentials\" WHERE \"password\" IS NOT NULL");
    ASSERT_TRUE(leak.step());
    EXPECT_EQ(leak.int64(0), 0) << "the database row never holds the password";
    leak.reset();
}

TEST_F(CredentialsTest, ReplacingMovesTheKeychainItemWithTheUserName) {
    replace(UserServicesCredentials(5, "first", "one"));
    // The user name is the keychain key, so a changed name must also remove the item under the old
    // one.
    replace(UserServicesCredentials(6, "second", "two"));
    EXPECT_FALSE(keychain_->contains("first"));
    EXPECT_EQ(keychain_->get("second"), "two");
    // With an unchanged user name, old and new item share a key. Removing the old item after
    // saving the new one would lose the password.
    replace(UserServicesCredentials(6, "second", "three"));
    EXPECT_EQ(storage_->credentials()->password(), "three");
    EXPECT_EQ(rowCount("RLMUserServicesCredentials"), 1);
}

TEST_F(CredentialsTest, MissingPasswordOrUserNameLeavesNoUsableCredentials) {
    replace(UserServicesCredentials(1, "vpnuser", "pw"));
    {
        // The capture covers one save without a password and one read. Exactly one error is
        // expected, the one about retrieval, so the save itself logs none.
        LogCapture log;
        replace(UserServicesCredentials(1, "vpnuser", std::nullopt));
        EXPECT_FALSE(keychain_->contains("vpnuser"));
        EXPECT_EQ(rowCount("RLMUserServicesCredentials"), 1);
        EXPECT_FALSE(storage_->credentials());
        EXPECT_EQ(log.errors(), std::vector<std::string>{
                                    "[VPNCredentials] Couldn't retrieve neither password ref nor password itself from the keychain."});
    }
    // This foreign item shows that saving without a user name does not clear the whole keychain.
    keychain_->set("unrelated", "x");
    replace(UserServicesCredentials(1, std::nullopt, "pw"));
    EXPECT_EQ(rowCount("RLMUserServicesCredentials"), 1);
    EXPECT_FALSE(storage_->credentials());
    EXPECT_TRUE(keychain_->contains("unrelated"));
}

TEST_F(CredentialsTest, SignOutRemovesRowAndKeychainItem) {
    replace(UserServicesCredentials(1, "vpnuser", "pw"));
    // An empty optional means sign-out: it deletes the row and also the keychain item.
    replace(std::nullopt);
    EXPECT_EQ(rowCount("RLMUserServicesCredentials"), 0);
    EXPECT_FALSE(keychain_->contains("vpnuser"));
    EXPECT_FALSE(storage_->credentials());
}

} // namespace
} // namespace velmora::testing
