/*
 * Covers the smart access name editor and the tab that shows the stored name: how typed text is
 * filtered, when the button is enabled, which request a save sends and what its answer does to the
 * stored record. The SmartAccessTest fixture gives each request the same settable answer and
 * counts the editor's callbacks. A save finishes asynchronously, so a test calls performAction()
 * and turns the run loop until a callback arrives before it reads the requests or the settings.
 */
#include "API/tests/APITestSupport.h"
#include "UI/Screens/Main/Logic/tests/MainScreenTestSupport.h"
#include "UI/Screens/Preferences/Logic/SmartAccessInputViewModel.h"
#include "UI/Screens/Preferences/Logic/SmartAccessViewModel.h"

#include "API/B2BEndpoint.h"
#include "Core/LocalizedString.h"
#include "Core/NotificationNames.h"

#include "platform/concurrency/NotificationCenter.h"

#include <gtest/gtest.h>

#include <thread>

namespace velmora {
namespace {

using testsupport::ScriptedResponse;

TEST(SmartAccessInput, FilterKeepsLowerCaseASCIILettersAndDigits) {
    // Capitals are lowered rather than dropped, while signs and spaces go: "My-Mac 01" becomes
    // "mymac01". Markup is not parsed, so "<b>x</b>" loses only its brackets and slash and leaves
    // "bxb".
    const std::vector<std::pair<std::string, std::string>> cases{
        {"My-Mac 01", "mymac01"},
        {"", ""},
        {"ABCxyz_09", "abcxyz09"},
        {"caf\u00e9-\u00dcber", "cafber"},  // letters outside ASCII go, whatever their case
        {"<b>x</b>", "bxb"},
        {"\t\n .", ""},
    };
    for (const auto& [typed, kept] : cases) EXPECT_EQ(SmartAccessInputViewModel::filtered(typed), kept) << typed;
}

class SmartAccessTest : public testing::MainScreenTest {
protected:
    void SetUp() override {
        MainScreenTest::SetUp();
        service.service.setFallback([this](const testsupport::RecordedRequest&) {
            // The service may call this on a thread other than the one where a test replaces the
            // answer, so both sides take the lock.
            std::lock_guard lock(mutex);
            return answer;
        });
    }
    void storeName(std::optional<SmartAccessDeviceName> name) { settings->setSmartAccessDeviceName(name); }
    // The editor starts from the name in the settings, so a test has to call storeName() before
    // this. The callbacks are attached before setUp(), and they write to the fixture's counters.
    std::shared_ptr<SmartAccessInputViewModel> editor() {
        auto model = std::make_shared<SmartAccessInputViewModel>(service.api, settings, [this] { ++refreshes; });
        model->onFinished = [this] { ++finished; };
        model->onFailure = [this](const std::string& message) { failures.push_back(message); };
        model->setUp();
        return model;
    }
    void setAnswer(ScriptedResponse response) {
        std::lock_guard lock(mutex);
        answer = std::move(response);
    }
    static std::string path() { return "/v1/devices/" + B2BEndpoint::deviceIdentifier() + "/smartaccess"; }

    apitest::LoopbackAPI service;
    std::mutex mutex;
    // Until a test sets its own answer, requests are refused with 404, so a save cannot succeed by
    // accident.
    ScriptedResponse answer = ScriptedResponse::json(404, "{}");
    int refreshes = 0;
    int finished = 0;
    std::vector<std::string> failures;
};

// What the entry makes of the field and the button, from a stored name.
TEST_F(SmartAccessTest, EntryAndButtonTable) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        std::string typed;
        std::string text;
        std::string current;
        bool enabled;
        bool tooltip;
    };
    const std::string n32(32, 'a');
    const std::string n33(33, 'a');
    // The limit lies between 32 and 33 characters. An over-long entry stays in the field, but the
    // current name turns empty. Clearing the field gives an empty current name too, yet over a
    // stored name it enables the button, because it means removal. The two cases therefore cannot
    // be told apart by the current name alone.
    const std::vector<Case> cases{
        {"typed with capitals and signs", std::nullopt, "My-Mac 01", "mymac01", "mymac01", true, false},
        {"equal to the stored name", std::string("laptop"), "Laptop", "laptop", "laptop", false, false},
        {"one character changed", std::string("laptop"), "laptop2", "laptop2", "laptop2", true, false},
        {"32 characters are a name", std::nullopt, n32, n32, n32, true, false},
        {"33 characters: tooltip, no action", std::nullopt, n33, n33, "", false, true},
        {"33 characters over a stored name: still no action", std::string("laptop"), n33, n33, "", false, true},
        {"cleared over a stored name: removal offered", std::string("laptop"), "", "", "", true, false},
        {"empty without a stored name", std::nullopt, "", "", "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings are shared by all the cases, so a case without a stored name has to write
        // nullopt to remove the record left by the one before.
        storeName(c.stored ? std::optional<SmartAccessDeviceName>(SmartAccessDeviceName(*c.stored, *c.stored + ".org"))
                           : std::nullopt);
        auto model = editor();
        EXPECT_EQ(model->state().text, c.stored.value_or(""));
        EXPECT_EQ(model->headlineTitle(),
                  localizedString(c.stored ? "smart_access_change_name_title" : "smart_access_set_name_title"));
        model->textDidChange(c.typed);
        // The comparison with the stored name uses the filtered text: "Laptop" over "laptop"
        // becomes "laptop", which is no change, and the button stays off.
        EXPECT_EQ(model->state().text, c.text);
        EXPECT_EQ(model->currentDeviceName(), c.current);
        EXPECT_EQ(model->state().actionEnabled, c.enabled);
        EXPECT_EQ(model->state().tooltip.has_value(), c.tooltip);
        if (c.tooltip) {
            EXPECT_EQ(*model->state().tooltip, localizedString("smart_access_name_invalid_message"));
            // Neither the button nor Return acts on an over-long entry: nothing is sent.
            model->performAction();
            // Checked together with the request list, because a save under way might not have
            // reached the service yet.
            EXPECT_FALSE(model->state().saving);
            EXPECT_TRUE(service.service.requests().empty());
        }
    }
}

TEST_F(SmartAccessTest, SavingPostsTheNameAndStoresTheAnswer) {
    setAnswer(ScriptedResponse::json(200, R"({"smart_access_name":"mymac01","smart_access_fqdn":"mymac01.org.example"})"));
    auto model = editor();
    model->textDidChange("My-Mac 01");
    model->performAction();
    // Checked before the run loop turns: performAction() marks the save as running at once and
    // disables the button, so a second press is not offered meanwhile.
    EXPECT_TRUE(model->state().saving);
    EXPECT_FALSE(model->state().actionEnabled);
    ASSERT_TRUE(apitest::runUntil([&] { return finished == 1; }));
    auto requests = service.service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, path());
    // Name and value are searched for separately, so the check does not depend on the spacing of
    // the JSON.
    EXPECT_NE(requests[0].body.find("smart_access_name"), std::string::npos);
    EXPECT_NE(requests[0].body.find("mymac01"), std::string::npos);
    // The host name comes from the answer; the test typed only the short name.
    EXPECT_EQ(settings->smartAccessDeviceName(), SmartAccessDeviceName("mymac01", "mymac01.org.example"));
    // The saved name becomes the one that later edits are compared with.
    EXPECT_EQ(model->originalDeviceName(), "mymac01");
    EXPECT_FALSE(model->state().saving);
    // The answer carried the whole record, so no refresh is requested, unlike a save answered
    // without a body.
    EXPECT_EQ(refreshes, 0);
    EXPECT_TRUE(failures.empty());
}

TEST_F(SmartAccessTest, ClearingSendsDeleteAndForgetsTheName) {
    storeName(SmartAccessDeviceName("laptop", "laptop.org"));
    // For a removal an empty 204 is a complete answer, as there is no record to bring back.
    setAnswer(ScriptedResponse::json(204, ""));
    auto model = editor();
    model->textDidChange("");
    model->performAction();
    ASSERT_TRUE(apitest::runUntil([&] { return finished == 1; }));
    auto requests = service.service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "DELETE");
    EXPECT_EQ(requests[0].path, path());
    EXPECT_FALSE(settings->smartAccessDeviceName());
    EXPECT_EQ(model->originalDeviceName(), "");
}

TEST_F(SmartAccessTest, ARefusalShowsTheServicesMessageAndKeepsTheEditor) {
    storeName(SmartAccessDeviceName("laptop", "laptop.org"));
    // The failure expected below is looked up by the code 301028, not taken from the message
    // field, whose markup would show if it were passed on.
    setAnswer(ScriptedResponse::json(400, R"({"code":301028,"message":"This name is already taken by <b>another</b> device"})"));
    auto model = editor();
    model->textDidChange("desk");
    model->performAction();
    ASSERT_TRUE(apitest::runUntil([&] { return !failures.empty(); }));
    // The service's error, in the application's words for its code.
    EXPECT_EQ(failures, (std::vector<std::string>{localizedAPIErrorMessage(301028)}));
    EXPECT_EQ(finished, 0);
    // The typed text survives the refusal, so the user can change it or retry without entering it
    // again.
    EXPECT_EQ(model->state().text, "desk");
    EXPECT_TRUE(model->state().actionEnabled);  // it may be tried again
    EXPECT_EQ(settings->smartAccessDeviceName(), SmartAccessDeviceName("laptop", "laptop.org"));
}

TEST_F(SmartAccessTest, ASaveAnsweredWithoutABodyKeepsTheRecordAndRefreshes) {
    storeName(SmartAccessDeviceName("laptop", "laptop.org"));
    // A success without a body gives no host name to store. The old record therefore stays as it
    // is, and the refresh callback is called once so that the current one can be fetched.
    setAnswer(ScriptedResponse::json(204, ""));
    auto model = editor();
    model->textDidChange("desk");
    model->performAction();
    ASSERT_TRUE(apitest::runUntil([&] { return finished == 1; }));
    EXPECT_EQ(service.service.requests().at(0).method, "POST");
    EXPECT_EQ(settings->smartAccessDeviceName(), SmartAccessDeviceName("laptop", "laptop.org"));
    EXPECT_EQ(refreshes, 1);
}

class RecordingClipboard : public Clipboard {
public:
    void setText(const std::string& text) override { copied.push_back(text); }
    std::vector<std::string> copied;
};

TEST_F(SmartAccessTest, TabFollowsTheStoredRecord) {
    struct Case {
        const char* name;
        std::optional<SmartAccessDeviceName> stored;
        SmartAccessViewModel::State state;
    };
    // The host name decides the state, not the short name: ("laptop", "") gives the same state as
    // no record at all.
    const std::vector<Case> cases{
        {"nothing stored: set a name", std::nullopt, {"", false, true}},
        {"a host name: copy and change", SmartAccessDeviceName("laptop", "laptop.org"), {"laptop.org", true, false}},
        {"a name without host name: set a name", SmartAccessDeviceName("laptop", ""), {"", false, true}},
        {"a host name with markup stays as typed", SmartAccessDeviceName("x", "<b>x</b>.org"), {"<b>x</b>.org", true, false}},
    };
    auto clipboard = std::make_shared<RecordingClipboard>();
    auto model = SmartAccessViewModel::make(settings, clipboard, opener);
    int changes = 0;
    model->onChange = [&] { ++changes; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Posted from another thread, as a refresh manager may: the tab hears it on the main queue.
        std::thread([&] { storeName(c.stored); }).join();
        // Compares the whole state and waits for it, since the change made on the other thread has
        // not necessarily reached the model yet.
        ASSERT_TRUE(apitest::runUntil([&] { return model->state() == c.state; }));
        model->copyDeviceName();
        // Copying without a host name still puts an empty text on the clipboard, so back() has an
        // entry even in the first case.
        EXPECT_EQ(clipboard->copied.back(), c.stored ? c.stored->fqdn : "");
    }
    // The first of the four cases stores nothing over nothing and need not be reported; the other
    // three each change the state. Extra reports are tolerated.
    EXPECT_GE(changes, 3);
    model->openLearnMore();
    EXPECT_EQ(opener->opened, (std::vector<std::string>{"https://help.velmora.io/docs/how-to-share-through-smart-remote-access"}));
    EXPECT_NE(SmartAccessViewModel::infoText().find("Velmora"), std::string::npos);
    // A remaining "%@" would mean that the placeholder in the localized text had not been filled
    // in.
    EXPECT_EQ(SmartAccessViewModel::infoText().find("%@"), std::string::npos);
}

} // namespace
} // namespace velmora
