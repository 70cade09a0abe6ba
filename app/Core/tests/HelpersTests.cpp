/*
 * Pins the results of small shared helpers and of the fixed texts, numbers and lists that other
 * code looks up. The tests share no state of their own. Work scheduled for a date runs against a
 * virtual clock, so the scheduling test first advances the clock and then drains the main queue
 * before it looks at its counter. The delegate test checks which listeners are still called once
 * some of their owners have let go.
 */
#include "Core/AppFont.h"
#include "Core/Language.h"
#include "Core/MulticastDelegate.h"
#include "Core/SharedHelpers.h"
#include "Models/SharedValues.h"
#include "Core/StringHelpers.h"
#include "Core/TallyraAction.h"
#include "Core/TallyraCategory.h"
#include "Core/TallyraResultAction.h"
#include "Core/TallyraTwoFactorAction.h"

#include "platform/base/Crypto.h"
#include "platform/concurrency/RunLoop.h"
#include "platform/concurrency/VirtualClock.h"

#include <gtest/gtest.h>

#include <set>

using namespace velmora;
using namespace std::chrono_literals;

TEST(StringHelpersTest, ReplacingLastComponent) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"10.8.0.2", "1", "10.8.0.1"}, {"gateway", "1", "1"},   {"10..8.0.2.", "1", "10.8.0.1"},
        {"", "1", "1"},                {"a.b", "", "a."},       {"...", "x", "x"},
    };
    for (const auto& [text, component, expected] : cases) EXPECT_EQ(replacingLastComponent(text, component), expected) << text;
}

TEST(StringHelpersTest, TrimAndKeepLettersAndDigits) {
    using Set = platform::TextHelpers::CharacterSet;
    // The blank inside the text stays because trimming works from both ends only. U+2028 is the
    // Unicode line separator and has to count as a newline here.
    EXPECT_EQ(trimWithCharacterSet("  \t code 12\n\u2028", Set::whitespacesAndNewlines), "code 12");
    // With blanks alone in the set, the newline at the end stops the trim, although the blank in
    // front is still removed.
    EXPECT_EQ(trimWithCharacterSet(" code\n", Set::whitespaces), "code\n");
    EXPECT_EQ(trimWithCharacterSet("  code  ", std::nullopt), "  code  ");
    // Only ASCII letters and digits survive. An accented letter is dropped whole, not turned into
    // its base letter, and so are blanks, "-", "_" and "!".
    EXPECT_EQ(keepLettersAndDigits("Jūratė Naujokaitė-42 MacBook_Pro!"), "JratNaujokait42MacBookPro");
    EXPECT_EQ(keepLettersAndDigits("— ü —"), "");
}

TEST(StringHelpersTest, RandomAlphanumericString) {
    EXPECT_EQ(randomAlphanumericString(0), "");
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const auto text = randomAlphanumericString(20);
        ASSERT_EQ(text.size(), 20u);
        // The filter returns the text unchanged only if each character is an ASCII letter or
        // digit, so this checks the alphabet without listing it.
        EXPECT_EQ(keepLettersAndDigits(text), text);
        seen.insert(text);
    }
    // A chance repeat among twenty random texts of twenty characters is practically impossible, so
    // a smaller set means the generator repeats itself.
    EXPECT_EQ(seen.size(), 20u);
}

TEST(SharedHelpersTest, Sha256Digest) {
    EXPECT_EQ(platform::Crypto::hex(sha256Digest("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A default string_view has a null data pointer as well as length zero, and it must hash like
    // any empty input.
    EXPECT_EQ(platform::Crypto::hex(sha256Digest(std::string_view())),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(SharedHelpersTest, ScheduleWorkItemAtDate) {
    platform::VirtualClock::Scope clock;
    const auto& main = platform::DispatchQueue::main();
    int runs = 0;
    // Without a date there is no work item to hold or cancel, and the block is dropped. The count
    // of 1 further down would be 2 if it had run.
    EXPECT_EQ(scheduleWorkItemAtDate(std::nullopt, [&] { ++runs; }, main), nullptr);

    // A date already gone by is not dropped: the item becomes due at once and runs without any
    // virtual time passing.
    auto past = scheduleWorkItemAtDate(clock.clock().now() - 1h, [&] { ++runs; }, main);
    ASSERT_TRUE(past);
    clock.advance(0s);
    platform::RunLoop::drainMainQueue();
    EXPECT_EQ(runs, 1);

    // Each block adds a different amount, so the sum tells which ones ran. At 9 s the counter is
    // still 1, and the tenth second makes it 1 + 10 = 11.
    auto later = scheduleWorkItemAtDate(clock.clock().now() + 10s, [&] { runs += 10; }, main);
    clock.advance(9s);
    platform::RunLoop::drainMainQueue();
    EXPECT_EQ(runs, 1);
    clock.advance(1s);
    platform::RunLoop::drainMainQueue();
    EXPECT_EQ(runs, 11);

    // Had the cancelled block run, the counter would be 111. The clock goes a second past its
    // deadline, so the item had its chance.
    auto cancelled = scheduleWorkItemAtDate(clock.clock().now() + 1s, [&] { runs += 100; }, main);
    cancelled->cancel();
    clock.advance(2s);
    platform::RunLoop::drainMainQueue();
    EXPECT_EQ(runs, 11);
}

TEST(SharedHelpersTest, HttpDatesAndSharedQueue) {
    const auto date = platform::fromSecondsSince1970(1709647629);
    EXPECT_EQ(httpDateFormatter().format(date), "Tue, 05 Mar 2024 14:07:09 GMT");
    EXPECT_EQ(httpDateFormatter().parse("Tue, 05 Mar 2024 14:07:09 GMT"), date);
    EXPECT_EQ(sharedWorkQueue()->label(), "com.quillon.macos.crewvane");
    EXPECT_EQ(sharedWorkQueue()->kind(), platform::DispatchQueue::Kind::serial);
    // Addresses are compared because a serial queue keeps work in order only among callers that
    // hold the same queue. A new object for each call would lose that.
    EXPECT_EQ(&sharedWorkQueue(), &sharedWorkQueue());
    EXPECT_EQ(&sharedDispatchGroup(), &sharedDispatchGroup());
}

namespace {
struct Report {
    std::string name;
    int count = 0;
};
// The JSON library finds this function through the namespace of its argument, so it has to stay in
// the same namespace as Report.
void to_json(nlohmann::json& json, const Report& report) { json = {{"name", report.name}, {"count", report.count}}; }
} // namespace

TEST(SharedHelpersTest, ToJSONDictionary) {
    EXPECT_EQ(toJSONDictionary(Report{"disk", 2}), (nlohmann::json{{"name", "disk"}, {"count", 2}}));
    // Only a value that turns into a JSON object gives a result. An array or a plain number yields
    // nothing.
    EXPECT_FALSE(toJSONDictionary(std::vector<int>{1, 2}));
    EXPECT_FALSE(toJSONDictionary(42));
    // The library's dump() throws on invalid UTF-8 by default. Here the failure arrives as an
    // empty result and no exception reaches the caller.
    EXPECT_FALSE(toJSONDictionary(Report{std::string("bad \xff utf-8"), 1}));  // cannot be written as JSON
}

namespace {
// Points to a list owned by the test, so the record of calls outlives the listeners that wrote it.
struct Listener {
    std::vector<std::string>* calls;
    std::string name;
};
} // namespace

TEST(MulticastDelegateTest, CallsLiveDelegatesOnceAndForgetsTheGoneOnes) {
    std::vector<std::string> calls;
    MulticastDelegate<Listener> delegates;
    auto first = std::make_shared<Listener>(Listener{&calls, "first"});
    auto second = std::make_shared<Listener>(Listener{&calls, "second"});
    auto third = std::make_shared<Listener>(Listener{&calls, "third"});
    delegates.add(first);
    delegates.add(second);
    delegates.add(third);
    EXPECT_EQ(first.use_count(), 1);  // held weakly
    first.reset();
    second.reset();
    // The two expired entries are skipped during the call, and by the time it is over their slots
    // are gone too: three entries shrink to one.
    delegates.invoke([](Listener& l) { l.calls->push_back(l.name); });
    EXPECT_EQ(calls, (std::vector<std::string>{"third"}));
    ASSERT_EQ(delegates.weakDelegates.size(), 1u);
    EXPECT_EQ(delegates.weakDelegates[0].value.lock(), third);
}

TEST(VocabularyTest, TextsInTheirFixedOrder) {
    EXPECT_EQ(analyticsEventTitle(TallyraAction::appStart), "App start");
    EXPECT_EQ(analyticsEventTitle(TallyraAction::twoFAAuthRequired), "2FA auth required");
    EXPECT_EQ(analyticsEventTitle(TallyraAction::disableTwoFA), "Disable 2FA");
    // The number is the position of the case. A case inserted earlier in the enum without a number
    // of its own would shift it and fail here.
    EXPECT_EQ(static_cast<int>(TallyraAction::disableTwoFA), 43);
    EXPECT_EQ(tallyraActionFromRawValue("Open Auto-connect preferences"), TallyraAction::openAutoConnectPreferences);
    // The lookup is case sensitive: "App start" is a known text, "app start" is not.
    EXPECT_FALSE(tallyraActionFromRawValue("app start"));
    EXPECT_EQ(rawValue(TallyraResultAction::loginUnsucessful), "Login unsucessful");
    EXPECT_EQ(static_cast<int>(TallyraResultAction::logoutInitiatedByUser), 11);
    EXPECT_EQ(rawValue(TallyraCategory::autoConnect), "Auto-connect");
    EXPECT_EQ(rawValue(TallyraCategory::twoFA), "2FA");
    EXPECT_EQ(static_cast<int>(TallyraCategory::twoFA), 10);
    EXPECT_EQ(fontName(AppFont::sfMonoRegular), "SF Mono Regular");
    EXPECT_EQ(static_cast<int>(AppFont::sfMonoRegular), 8);
    EXPECT_EQ(twoFactorActionEventText(TallyraTwoFactorAction::disableMethod, "sms"), "Disable 2FA method: `sms`");
    EXPECT_EQ(twoFactorActionEventText(TallyraTwoFactorAction::openLoginCodePrompt, "totp"),
              "Open login with 2FA code prompt using method: `totp`");
}

TEST(SharedValuesTest, FixedListsAndLanguages) {
    // Vector equality covers order and length as well as content, so moving an entry fails just
    // like changing one.
    EXPECT_EQ(ipManagerRetryIntervals(), (std::vector<std::pair<double, double>>{
                                             {0, 0}, {0, 0}, {0, 0}, {1, 15}, {15, 30}, {30, 60}}));
    EXPECT_EQ(supportedAuthMethods(), (std::vector<AuthMethod>{AuthMethod::account, AuthMethod::google, AuthMethod::entraID,
                                                               AuthMethod::okta, AuthMethod::oneLogin, AuthMethod::jumpCloud}));
    // Asserted first because front() and back() on an empty vector are undefined.
    ASSERT_EQ(pushEventTypes().size(), 9u);
    EXPECT_EQ(pushEventTypes().front(), "gateway_events");
    EXPECT_EQ(pushEventTypes().back(), "dsp_events");
    ASSERT_EQ(defaultTwoFactorAuthMethods().size(), 2u);
    EXPECT_EQ(defaultTwoFactorAuthMethods()[0], TwoFactorAuthMethod(TwoFactorAuthMethod::Method::totp, false, std::nullopt));
    EXPECT_EQ(defaultTwoFactorAuthMethods()[1], TwoFactorAuthMethod(TwoFactorAuthMethod::Method::sms, false, std::nullopt));
    // Equality rests on the code alone. "English" and "Anglais" are equal through "en" despite
    // their other fields, while the same name with "de" is a different language.
    EXPECT_EQ((Language{"English", "en", std::nullopt}), (Language{"Anglais", "en", "other title"}));
    EXPECT_NE((Language{"English", "en", std::nullopt}), (Language{"English", "de", std::nullopt}));
}
