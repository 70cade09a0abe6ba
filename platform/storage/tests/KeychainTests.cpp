/*
 * Exercises the keychain through its public calls inside a temporary home: plain reads and writes,
 * hostile names, persistent references and competing threads. Each test creates its TempHome
 * before touching a Keychain, so the items land there.
 */
#include "platform/storage/Keychain.h"

#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

using namespace platform;

TEST(KeychainTest, ReadWriteReplaceDeleteWithOwnerOnlyFiles) {
    testsupport::TempHome home;
    Keychain tokens("com.quillon.macos.crewvane.tokens");
    EXPECT_FALSE(tokens.get("access"));
    tokens.set("access", "one");
    tokens.set("access", "two");
    EXPECT_EQ(tokens.get("access"), "two");
    EXPECT_TRUE(tokens.contains("access"));
    // The same account under another service must stay invisible.
    EXPECT_FALSE(Keychain("other").contains("access"));

    struct stat st {};
    ASSERT_EQ(::stat(Keychain::storeFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_TRUE(tokens.remove("access"));
    // The second removal reports false because nothing is left to remove.
    EXPECT_FALSE(tokens.remove("access"));
    EXPECT_FALSE(tokens.get("access"));
}

TEST(KeychainTest, AccountNamesCannotEscapeTheStore) {
    testsupport::TempHome home;
    Keychain k("../../etc");
    k.set("../../passwd", "v");
    EXPECT_EQ(k.get("../../passwd"), "v");
    // The account must come back exactly as given, so however it is stored, the name has to be
    // recoverable.
    EXPECT_EQ(k.accounts(), std::vector<std::string>{"../../passwd"});
    EXPECT_FALSE(std::filesystem::exists(home.path() / "etc"));
}

TEST(KeychainTest, PersistentReferenceReadsTheItem) {
    testsupport::TempHome home;
    Keychain creds("com.quillon.macos.crewvane.credentials");
    EXPECT_FALSE(creds.persistentReference("vpn"));
    creds.set("vpn", "secret");
    auto ref = creds.persistentReference("vpn");
    ASSERT_TRUE(ref);
    // A reference may be passed around, so it must not carry the value itself.
    EXPECT_EQ(ref->find("secret"), std::string::npos);
    EXPECT_EQ(Keychain::valueForPersistentReference(*ref), "secret");
    EXPECT_FALSE(Keychain::valueForPersistentReference("keychain:zz/zz"));
    EXPECT_FALSE(Keychain::valueForPersistentReference("garbage"));
}

TEST(KeychainTest, ConcurrentWritersLeaveOneWholeValue) {
    testsupport::TempHome home;
    Keychain k("s");
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            // Each thread writes its own letter, 'a' to 'f', 100 times over.
            for (int i = 0; i < 50; ++i) k.set("a", std::string(100, static_cast<char>('a' + t)));
        });
    }
    for (auto& t : threads) t.join();
    auto v = k.get("a");
    ASSERT_TRUE(v);
    ASSERT_EQ(v->size(), 100u);
    // A value mixed from two writers would differ from its first letter somewhere.
    EXPECT_EQ(*v, std::string(100, (*v)[0]));
}
