#include "Posture/Tallyra.h"

#include "PostureTestSupport.h"

#include "platform/concurrency/VirtualClock.h"

#include <gtest/gtest.h>

#include <set>

namespace velmora {
namespace {

using namespace posturetest;
using Json = nlohmann::json;

struct AnalyticsWorld : PostureWorld {
    std::shared_ptr<Tallyra> tallyra;
    AnalyticsWorld() {
        service.analytics.respond("POST", "/v1/events", ScriptedResponse::json(200, "{}"));
        tallyra = std::make_shared<Tallyra>(Tallyra::Dependencies{service.api, stores.users, facts});
    }
};

// "a=1&b=x%20y" as a map of decoded names and values.
std::map<std::string, std::string> decodedForm(const std::string& body) {
    std::map<std::string, std::string> fields;
    auto decode = [](const std::string& text) {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '+') {
                out += ' ';
            } else if (text[i] == '%' && i + 2 < text.size()) {
                out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += text[i];
            }
        }
        return out;
    };
    size_t start = 0;
    while (start <= body.size()) {
        auto end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        auto pair = body.substr(start, end - start);
        auto equals = pair.find('=');
        if (!pair.empty()) fields[decode(pair.substr(0, equals))] = equals == std::string::npos ? "" : decode(pair.substr(equals + 1));
        start = end + 1;
    }
    return fields;
}

TEST(TallyraTest, HitTable) {
    const struct {
        TallyraCategory category;
        TallyraAction action;
        std::optional<std::string> text;
        std::optional<TallyraTwoFactorAction> kind;
        std::optional<std::string> label;  // none: no "el"
    } cases[] = {
        {TallyraCategory::login, TallyraAction::loginWithPassword, "Login unsucessful", std::nullopt, "Login unsucessful"},
        {TallyraCategory::login, TallyraAction::twoFAAuthRequired, "", std::nullopt, ""},
        {TallyraCategory::main, TallyraAction::showMainScreen, "ignored", std::nullopt, std::nullopt},
        {TallyraCategory::preferences, TallyraAction::showPreferences, "ignored", std::nullopt, std::nullopt},
        {TallyraCategory::app, TallyraAction::appStart, "ignored", std::nullopt, std::nullopt},
        {TallyraCategory::twoFA, TallyraAction::openTwoFAMethodsList, "sms", std::nullopt, std::nullopt},
        {TallyraCategory::twoFA, TallyraAction::loginWithTwoFA, "sms", TallyraTwoFactorAction::codeVerificationSuccessful,
         "2FA code verification successful using method: `sms`"},
        {TallyraCategory::account, TallyraAction::logOut, "Logout initiated by user", std::nullopt, "Logout initiated by user"},
    };
    AnalyticsWorld world;
    for (const auto& c : cases) {
        // The label track() passes on is what sendEvent puts in "el".
        std::optional<std::string> label;
        if (c.category == TallyraCategory::twoFA) {
            if (c.kind) label = twoFactorActionEventText(*c.kind, *c.text);
        } else if (Tallyra::passesLabel(c.category)) {
            label = c.text;
        }
        EXPECT_EQ(label, c.label) << analyticsEventTitle(c.action);
        auto hit = world.tallyra->hit(rawValue(c.category), analyticsEventTitle(c.action), label, std::nullopt);
        EXPECT_EQ(hit["t"], "event");
        EXPECT_EQ(hit["ec"], rawValue(c.category));
        EXPECT_EQ(hit["ea"], analyticsEventTitle(c.action));
        EXPECT_EQ(hit.contains("el"), c.label.has_value());
        if (c.label) {
            EXPECT_EQ(hit["el"], *c.label);
        }
        EXPECT_FALSE(hit.contains("ev"));
    }
}

TEST(TallyraTest, ContextFields) {
    AnalyticsWorld world;
    auto hit = world.tallyra->commonParameters();
    EXPECT_EQ(hit["platform"], "macos");
    EXPECT_EQ(hit["dist"], "sideload");
    EXPECT_EQ(hit["cid"], "SERIAL-1");
    EXPECT_EQ(hit["ua"], "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64");
    EXPECT_EQ(hit["dh"], "com.quillon.macos.crewvane");
    EXPECT_FALSE(hit.contains("geoid") || hit.contains("sr") || hit.contains("vp"));

    // "geoid": the member's non-empty country code first, then the Wi-Fi's.
    world.facts->wifiCountry = "DE";
    EXPECT_EQ(world.tallyra->commonParameters()["geoid"], "DE");
    world.stores.signIn();
    EXPECT_EQ(world.tallyra->commonParameters()["geoid"], "LT");
    world.stores.database->write([&](DatabaseConnection* c) {
        world.stores.users->replaceUser(c, B2BUser("m", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::string(""), false));
    });
    EXPECT_EQ(world.tallyra->commonParameters()["geoid"], "DE");

    world.facts->screen = PixelSize{1512, 982};
    world.facts->window = PixelSize{800, 600};
    hit = world.tallyra->commonParameters();
    EXPECT_EQ(hit["sr"], "1512x982");
    EXPECT_EQ(hit["vp"], "800x600");

    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto z = Tallyra::cacheBuster();
        ASSERT_EQ(z.size(), 16u);
        EXPECT_EQ(z.find_first_not_of(Tallyra::tokenAlphabet), std::string::npos);
        seen.insert(z);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(TallyraTest, SendsTheFormTwoAndAHalfSecondsLaterWithTheContextOfTheCall) {
    platform::VirtualClock::Scope clock;
    AnalyticsWorld world;
    world.facts->wifiCountry = "DE";
    int completions = 0;
    world.tallyra->track({TallyraCategory::vpn, TallyraAction::connectToGateway}, std::string("Connect & go"), std::nullopt,
                         [&] { ++completions; });
    world.tallyra->track({TallyraCategory::general, TallyraAction::launchAppOnLogin}, std::string("Enabled launch app on login"),
                         std::nullopt, [&] { ++completions; });
    world.facts->wifiCountry = "FR";  // read at the call, not at the send
    clock.advance(std::chrono::milliseconds(2400));
    settle();
    EXPECT_EQ(world.service.analytics.requestCount("/v1/events"), 0u);
    clock.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(runUntil([&] { return world.service.analytics.requestCount("/v1/events") == 2 && completions >= 1; }));
    settle();
    EXPECT_EQ(completions, 1) << "only the VPN event passes its completion on";

    auto requests = world.service.analytics.requests("/v1/events");
    auto first = requests[0].body.find("Connect") != std::string::npos ? requests[0] : requests[1];
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.header("Content-Type").value_or(""), "application/x-www-form-urlencoded");
    auto form = decodedForm(first.body);
    EXPECT_EQ(form["el"], "Connect & go");
    EXPECT_EQ(form["ec"], "VPN");
    EXPECT_EQ(form["ea"], "Connect to Gateway");
    EXPECT_EQ(form["geoid"], "DE");
    EXPECT_EQ(form["platform"], "macos");
    EXPECT_FALSE(first.header("Authorization")) << "nobody signed in";
}

TEST(TallyraTest, FailedHitIsLoggedAndDropped) {
    platform::VirtualClock::Scope clock;
    AnalyticsWorld world;
    world.service.analytics.respond("POST", "/v1/events", ScriptedResponse::json(400, R"({"code":1})"));
    int completions = 0;
    LogMark mark;
    world.tallyra->track({TallyraCategory::vpn, TallyraAction::connectToGateway}, std::string("x"), std::nullopt,
                         [&] { ++completions; });
    clock.advance(std::chrono::milliseconds(2500));
    ASSERT_TRUE(runUntil([&] { return mark.since().find("[Tallyra] ") != std::string::npos; }));
    EXPECT_EQ(completions, 0);
}

TEST(TallyraTest, EventsNamedByTextFollowTheCategoryLabelRule) {
    platform::VirtualClock::Scope clock;
    AnalyticsWorld world;
    world.service.api->tokensStorage->setTokens(clientapi::Tokens(std::nullopt, "access", "renew"));
    const struct {
        const char* category;
        const char* action;
        const char* label;
        std::optional<std::string> sent;  // none: no "el"
    } cases[] = {
        {"Account", "Log out", "Logout initiated by user", std::string("Logout initiated by user")},
        {"Login", "2FA auth required", "", std::string("")},
        {"2FA", "Open 2FA methods list", "", std::nullopt},
        {"2FA", "Enable 2FA", "Code verification successful (sms)", std::string("Code verification successful (sms)")},
        {"Main", "Open", "ignored", std::nullopt},
    };
    AnalyticsTracker& tracker = *world.tallyra;
    for (const auto& c : cases) tracker.track(c.category, c.action, c.label);
    clock.advance(Tallyra::sendDelay);
    ASSERT_TRUE(runUntil([&] { return world.service.analytics.requestCount("/v1/events") >= std::size(cases); }))
        << world.service.analytics.requestCount("/v1/events");
    auto requests = world.service.analytics.requests("/v1/events");
    for (const auto& c : cases) {
        bool found = false;
        for (const auto& request : requests) {
            auto form = decodedForm(request.body);
            if (form["ec"] != c.category || form["ea"] != c.action) continue;
            found = true;
            EXPECT_EQ(form.count("el") ? std::optional<std::string>(form["el"]) : std::nullopt, c.sent) << c.action;
            EXPECT_EQ(request.header("Authorization").value_or(""), "Basic dG9rZW46YWNjZXNz")
                << "a signed-in member's hits carry the token";
        }
        EXPECT_TRUE(found) << c.action;
    }
    apitest::clearTokens();
}

} // namespace
} // namespace velmora
