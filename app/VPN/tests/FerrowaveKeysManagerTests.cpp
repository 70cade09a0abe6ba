#include "VPN/ByteArrayGenerator.h"
#include "VPN/FerrowaveKeysManager.h"
#include "VPN/LocalFerrowaveKeysStorage.h"
#include "VPN/tests/VPNTestSupport.h"

#include "../../API/tests/APITestSupport.h"

#include "ClientAPISDK/Tokens.h"
#include "FerrowaveNetworkSDK/FerrowaveKeysGenerator.h"
#include "platform/base/Crypto.h"
#include "platform/concurrency/VirtualClock.h"
#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

namespace velmora::testing {
namespace {

using testsupport::ScriptedResponse;

constexpr const char* keysPath = "/v1/users/ferrowave-keys";

class FerrowaveKeysManagerTest : public ::testing::Test {
protected:
    FerrowaveKeysManagerTest() {
        apitest::clearTokens();
        loopback.api->tokensStorage->setTokens(clientapi::Tokens(std::nullopt, "access", "renew"));
        manager = FerrowaveKeysManager::make({loopback.api, storage, defaults, logger, {}, {}});
    }
    ~FerrowaveKeysManagerTest() override { apitest::clearTokens(); }

    template <typename T>
    platform::Promise<T> settle(platform::Promise<T> promise) {
        EXPECT_TRUE(apitest::runUntil([&] { return !promise.isPending(); }));
        return promise;
    }
    double now() const {
        return std::chrono::duration<double>(platform::Clock::shared()->now().time_since_epoch()).count();
    }
    std::vector<std::string> uploadedKeys() const {
        std::vector<std::string> keys;
        for (const auto& request : loopback.service.requests(keysPath)) {
            keys.push_back(nlohmann::json::parse(request.body).value("key", ""));
        }
        return keys;
    }
    void expectNoKeyInLog() const {
        for (const auto& key : {keychain->get("client-private-key"), keychain->get("client-public-key")}) {
            if (!key) continue;
            for (const auto& [level, text] : logger->lines()) EXPECT_EQ(text.find(*key), std::string::npos) << text;
        }
    }

    testsupport::TempHome home;
    platform::VirtualClock::Scope clock;
    apitest::LoopbackAPI loopback;
    std::shared_ptr<platform::UserDefaults> defaults =
        std::make_shared<platform::UserDefaults>(home.path() / "defaults.json");
    std::shared_ptr<platform::Keychain> keychain =
        std::make_shared<platform::Keychain>("com.quillon.macos.crewvane.credentials");
    std::shared_ptr<LocalFerrowaveKeysStorage> storage = std::make_shared<LocalFerrowaveKeysStorage>(nullptr, keychain);
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
    std::shared_ptr<FerrowaveKeysManager> manager;
};

TEST_F(FerrowaveKeysManagerTest, UploadOutcomes) {
    struct Case {
        const char* name;
        ScriptedResponse answer;
        bool succeeds;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"accepted", ScriptedResponse::json(200, "{}"), true, "[FerrowaveKeysManager] Uploaded new key."},
        // The service already holds this key: stored all the same, so no connect uses an unstored key.
        {"already exists", ScriptedResponse::json(400, R"({"code":301026})"), true,
         "[FerrowaveKeysManager] Key is already uploaded."},
        {"refused", ScriptedResponse::json(400, R"({"code":1000})"), false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        manager->reset();
        loopback.service.clearRequests();
        loopback.service.enqueue("POST", keysPath, c.answer);
        // Left over from an earlier, expired cool-down.
        defaults->set(FerrowaveKeysManager::uploadAtKey, now() - 10);

        auto result = settle(manager->generateAndUploadKeys());
        auto sent = uploadedKeys();
        ASSERT_EQ(sent.size(), 1u);
        if (c.succeeds) {
            ASSERT_TRUE(result.isFulfilled());
            const auto keys = *result.value();
            EXPECT_EQ(sent.front(), keys.publicKey());
            EXPECT_EQ(keychain->get("client-private-key"), keys.privateKey());
            EXPECT_EQ(keychain->get("client-public-key"), keys.publicKey());
            // The public key belongs to the private one.
            auto privateBytes = platform::Crypto::base64Decode(keys.privateKey());
            ASSERT_TRUE(privateBytes && privateBytes->size() == 32);
            std::array<uint8_t, 32> raw{};
            std::copy(privateBytes->begin(), privateBytes->end(), raw.begin());
            auto derived = ferrowave::FerrowaveKeysGenerator::publicKey(raw);
            EXPECT_EQ(ferrowave::FerrowaveKeysGenerator::base64(derived.data(), derived.size()), keys.publicKey());
            EXPECT_FALSE(defaults->contains(FerrowaveKeysManager::uploadAtKey));
            auto debug = logger->texts("debug");
            EXPECT_NE(std::find(debug.begin(), debug.end(), c.line), debug.end());
        } else {
            ASSERT_TRUE(result.isRejected());
            EXPECT_FALSE(keychain->get("client-private-key"));
            EXPECT_EQ(defaults->doubleValue(FerrowaveKeysManager::uploadAtKey), now() + 3600);
        }
        expectNoKeyInLog();
    }
}

TEST_F(FerrowaveKeysManagerTest, CooldownHoldsBackUploadsForAnHour) {
    loopback.service.enqueue("POST", keysPath, ScriptedResponse::json(400, R"({"code":1000})"));
    ASSERT_TRUE(settle(manager->privateKey()).isRejected());
    ASSERT_EQ(loopback.service.requestCount(keysPath), 1u);

    clock.advance(std::chrono::seconds(3599));
    auto held = settle(manager->privateKey());
    ASSERT_TRUE(held.isRejected());
    EXPECT_THROW(std::rethrow_exception(held.error()), FerrowaveKeysManager::Error);
    EXPECT_EQ(loopback.service.requestCount(keysPath), 1u) << "no pair is made or sent during the cool-down";
    auto debug = logger->texts("debug");
    EXPECT_NE(std::find(debug.begin(), debug.end(), "[FerrowaveKeysManager] Skipping key upload due to cooldown period."),
              debug.end());

    clock.advance(std::chrono::seconds(1));
    loopback.service.enqueue("POST", keysPath, ScriptedResponse::json(200, "{}"));
    auto key = settle(manager->privateKey());
    ASSERT_TRUE(key.isFulfilled());
    EXPECT_EQ(loopback.service.requestCount(keysPath), 2u);
    EXPECT_EQ(keychain->get("client-private-key"), key.value());
    EXPECT_FALSE(defaults->contains(FerrowaveKeysManager::uploadAtKey));
}

TEST_F(FerrowaveKeysManagerTest, UploadAtThatIsNoNumberIsNoCooldown) {
    defaults->set(FerrowaveKeysManager::uploadAtKey, std::string("tomorrow"));
    loopback.service.enqueue("POST", keysPath, ScriptedResponse::json(200, "{}"));
    EXPECT_TRUE(settle(manager->generateAndUploadKeys()).isFulfilled());
    EXPECT_EQ(loopback.service.requestCount(keysPath), 1u);
}

TEST_F(FerrowaveKeysManagerTest, StoredPrivateKeyIsUsedEvenWithoutItsPublicKey) {
    keychain->set("client-private-key", "stored-private");
    auto key = settle(manager->privateKey());
    ASSERT_TRUE(key.isFulfilled());
    EXPECT_EQ(key.value(), "stored-private");
    EXPECT_EQ(loopback.service.requestCount(keysPath), 0u);
}

TEST_F(FerrowaveKeysManagerTest, ResetForgetsPairAndCooldown) {
    loopback.service.enqueue("POST", keysPath, ScriptedResponse::json(400, R"({"code":1000})"));
    ASSERT_TRUE(settle(manager->generateAndUploadKeys()).isRejected());
    keychain->set("client-private-key", "old-private");
    keychain->set("client-public-key", "old-public");

    manager->reset();
    EXPECT_FALSE(keychain->contains("client-private-key"));
    EXPECT_FALSE(keychain->contains("client-public-key"));
    EXPECT_FALSE(defaults->contains(FerrowaveKeysManager::uploadAtKey));

    // The next connect makes and uploads a pair at once.
    loopback.service.enqueue("POST", keysPath, ScriptedResponse::json(200, "{}"));
    EXPECT_TRUE(settle(manager->privateKey()).isFulfilled());
    EXPECT_EQ(loopback.service.requestCount(keysPath), 2u);
}

TEST_F(FerrowaveKeysManagerTest, KeychainWriteFailureFailsTheUpload) {
    // An item path that is a folder cannot be replaced by the item's file.
    keychain->set("client-public-key", "blocker-probe");
    std::filesystem::path item;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(platform::Keychain::storeFolder())) {
        if (!entry.is_regular_file()) continue;
        std::ifstream file(entry.path());
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (text == "blocker-probe") item = entry.path();
    }
    ASSERT_FALSE(item.empty());
    std::filesystem::remove(item);
    std::filesystem::create_directories(item / "blocker");

    loopback.service.enqueue("POST", keysPath, ScriptedResponse::json(200, "{}"));
    auto result = settle(manager->privateKey());
    ASSERT_TRUE(result.isRejected());
    EXPECT_THROW(std::rethrow_exception(result.error()), platform::KeychainError);
}

TEST(LocalFerrowaveKeysStorageTest, SaveReplacesInPlaceAndNoneRemoves) {
    testsupport::TempHome home;
    auto keychain = std::make_shared<platform::Keychain>("com.quillon.macos.crewvane.credentials");
    LocalFerrowaveKeysStorage storage(nullptr, keychain);
    EXPECT_FALSE(storage.privateKey());
    storage.save(ferrowave::FerrowaveKeys("p1", "P1"));
    storage.save(ferrowave::FerrowaveKeys("p2", "P2"));
    EXPECT_EQ(storage.privateKey(), "p2");
    EXPECT_EQ(keychain->get("client-public-key"), "P2");
    storage.save(std::nullopt);
    EXPECT_FALSE(keychain->contains("client-private-key"));
    EXPECT_FALSE(keychain->contains("client-public-key"));
}

TEST(ByteArrayGeneratorTest, GivesTheCountAskedFor) {
    ByteArrayGenerator generator;
    EXPECT_TRUE(generator.randomBytes(0).empty());
    auto a = generator.randomBytes(44);
    auto b = generator.randomBytes(44);
    EXPECT_EQ(a.size(), 44u);
    EXPECT_NE(a, b);
}

} // namespace
} // namespace velmora::testing
