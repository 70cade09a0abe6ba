#include "UI/Screens/LiveChat/LiveChatWindowPresenter.h"
#include "UI/Testing/UiTesting.h"

#include "platform/http/HttpSession.h"
#include "platform/storage/UserDefaults.h"
#include "testsupport/LoopbackHttpService.h"
#include "testsupport/TempHome.h"
#include "testsupport/TestCertificates.h"

#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QTest>
#include <QWebEngineCertificateError>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include <chrono>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

// A chat page standing in for the chat service's widget: it posts to the message handler
// as the widget does, answers the bridge's blur script with a message, reports a chosen
// file, and carries links of three kinds (all to loopback; none is ever followed).
const char* chatPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>Support chat</title>
<style>
body { margin: 0; font-family: sans-serif; background: #f5f7fb; color: #1d2733; }
header { background: #2f6fed; color: #fff; padding: 16px 20px; font-size: 18px; }
.msg { margin: 14px 20px; padding: 10px 14px; background: #fff; border-radius: 12px; box-shadow: 0 1px 2px #0003; }
p { margin: 14px 20px; }
#file { position: absolute; left: 20px; top: 540px; width: 410px; height: 40px; }
</style></head>
<body><header>Velmora support</header>
<div class="msg"><b>Agent Ada</b><br>Hello, how can we help?</div>
<p><a id="help" href="http://127.0.0.1:9/docs">Help centre</a> · <a id="blank" target="_blank"
href="http://127.0.0.1:9/new">New window</a> · <a id="local" href="file:///etc/hostname">A file</a></p>
<input type="file" id="file">
<script>
function post(body) { window.webkit.messageHandlers.iosMobileWidget.postMessage(body); }
function agent(id, text) {
  post({messageType: 'newMessage', id: id, text: text, timestamp: '1700000000.25', author: {name: 'Agent Ada'}});
}
window.LiveChatWidget_emitBlur = function () { agent('blurred', 'blur arrived'); };
document.getElementById('file').onchange = function (e) {
  agent('file:' + (e.target.files.length ? e.target.files[0].name : ''), 'a file');
};
agent('m1', 'Hello, how can we help?');
</script></body></html>)";

class FixedConfig final : public LiveChatConfigProvider {
public:
    Config chatConfig() const override { return {"1234", "7", "Ada Lovelace", "ada@example.org"}; }
};

class RecordingDelegate final : public LiveChatDelegate {
public:
    void didReceiveMessage(const LiveChatMessage& message) override { messages.push_back(message); }
    bool has(const std::string& id) const {
        for (const auto& message : messages) {
            if (message.id == id) return true;
        }
        return false;
    }
    std::vector<LiveChatMessage> messages;
};

class LiveChatWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        page.respond("GET", "/chat", html(200, chatPage));
        serveTemplate(page.port());
        defaults = std::make_shared<platform::UserDefaults>(home.path() / "chat-defaults.json");
        counter = std::make_shared<LiveChatUnreadMessagesCounter>(defaults);
        auto urlProvider = std::make_shared<LiveChatURLProvider>(std::make_shared<FixedConfig>(),
                                                                 std::make_shared<platform::HttpSession>(),
                                                                 configuration.url("/app/mobile/urls.json"));
        std::tie(chat, presenter) = LiveChatWindowPresenter::makeLiveChat(urlProvider, counter);
        chat->delegate = delegate;
        presenter->linkOpener = [this](const QUrl& url) { openedLinks.push_back(url.toString().toStdString()); };
        presenter->fileChooser = [this] { return QStringList{chosenFile}; };
        // The test's own server certificate, and only it, is trusted by the page.
        auto served = QSslCertificate::fromPath(QString::fromStdString(page.certificates()->serverCertificate().string()));
        ASSERT_EQ(served.size(), 1);
        QObject::connect(presenter->viewController()->page(), &QWebEnginePage::certificateError,
                         [certificate = served.front()](QWebEngineCertificateError error) {
                             if (!error.certificateChain().isEmpty() && error.certificateChain().front() == certificate) {
                                 error.acceptCertificate();
                             }
                         });
    }

    static testsupport::LoopbackHttpService::Options httpsOptions() {
        testsupport::LoopbackHttpService::Options options;
        options.https = true;
        return options;
    }
    static testsupport::ScriptedResponse html(int status, std::string body) {
        auto response = testsupport::ScriptedResponse::json(status, std::move(body));
        response.contentType = "text/html; charset=utf-8";
        return response;
    }
    void serveTemplate(int pagePort) {
        configuration.respond("GET", "/app/mobile/urls.json",
                              testsupport::ScriptedResponse::json(
                                  200, R"({"chat_url":"localhost:)" + std::to_string(pagePort) +
                                           R"(/chat?license={%license%}&group={%group%}"})"));
    }
    LoadingView& cover() { return *presenter->viewController()->loadingView(); }
    bool coverIs(LiveChatLoadingState::Kind kind) { return cover().state().kind == kind; }
    void runInPage(const QString& script) { presenter->viewController()->page()->runJavaScript(script); }

    testsupport::TempHome home;
    testsupport::LoopbackHttpService configuration;
    testsupport::LoopbackHttpService page{httpsOptions()};
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<LiveChatUnreadMessagesCounter> counter;
    std::shared_ptr<LiveChat> chat;
    std::shared_ptr<LiveChatWindowPresenter> presenter;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::vector<std::string> openedLinks;
    QString chosenFile;
};

TEST_F(LiveChatWindowTest, ExchangesMessagesWithTheChatPageAndClosesWhenItAsks) {
    QWidget before;
    before.setWindowTitle("before");
    before.resize(200, 100);
    before.show();
    before.activateWindow();
    uitesting::pumpUntil([&] { return QApplication::activeWindow() == &before; }, 2000);

    presenter->show();
    auto* window = presenter->windowController();
    EXPECT_EQ(window->windowTitle(), "LiveChat");
    EXPECT_EQ(window->size(), QSize(450, 600));
    ASSERT_TRUE(uitesting::pumpUntil([&] { return coverIs(LiveChatLoadingState::Kind::hidden); }, 30000))
        << cover().state().message;

    // The page's first message reaches the holder through the injected handler and the bridge;
    // the blur script the window sent on showing waited for it and then ran in the page.
    ASSERT_TRUE(uitesting::pumpUntil([&] { return delegate->has("m1") && delegate->has("blurred"); }, 15000));
    const auto& first = delegate->messages.front();
    EXPECT_EQ(first.id, "m1");
    EXPECT_EQ(first.text, "Hello, how can we help?");
    EXPECT_EQ(first.authorName, "Agent Ada");
    // Seconds arrive as a double: the date is right to well within a microsecond.
    EXPECT_LT(std::chrono::abs(first.date.time_since_epoch() - std::chrono::duration_cast<platform::WallTime::duration>(
                                                                   1700000000250ms)),
              std::chrono::microseconds(1));
    auto requests = page.requests("/chat");
    ASSERT_FALSE(requests.empty());
    const auto& query = requests.front().queryItems;
    auto item = [&](const std::string& name) {
        auto found = query.find(name);
        return found == query.end() ? std::string("(none)") : found->second;
    };
    EXPECT_EQ(item("native_platform"), "ios");
    EXPECT_EQ(item("name"), "Ada Lovelace");
    EXPECT_EQ(item("license"), "1234");

    QDir shots(VELMORA_LIVECHAT_SCREENSHOT_DIR);
    shots.mkpath(".");
    uitesting::pump(300);
    QImage shot = window->grab().toImage();
    EXPECT_TRUE(shot.save(shots.filePath("livechat-window.png")));
    EXPECT_TRUE(uitesting::near(shot.pixelColor(10, 10), QColor(0x2f, 0x6f, 0xed), 24)) << "the page is drawn";

    // A repeated identifier is not passed on again; a new one is.
    runInPage("agent('m1', 'again'); agent('m2', 'Anything else?');");
    ASSERT_TRUE(uitesting::pumpUntil([&] { return delegate->has("m2"); }, 10000));
    EXPECT_EQ(delegate->messages.size(), 3u);
    // Messages that are not dictionaries never reach the bridge.
    runInPage("post('hideChatWindow'); post([1, 2]);");
    uitesting::pump(300);
    EXPECT_TRUE(window->isVisible());

    runInPage("post({messageType: 'hideChatWindow'});");
    ASSERT_TRUE(uitesting::pumpUntil([&] { return !window->isVisible(); }, 10000));
    EXPECT_TRUE(counter->identifiers(LiveChatUnreadMessagesCounter::unreadMessagesKey).empty());
    EXPECT_EQ(counter->identifiers(LiveChatUnreadMessagesCounter::readMessagesKey),
              (std::set<std::string>{"blurred", "m1", "m2"}));
    EXPECT_TRUE(uitesting::pumpUntil([&] { return QApplication::activeWindow() == &before; }, 5000))
        << "the window active before the chat is back";
}

TEST_F(LiveChatWindowTest, LinksLeaveForTheBrowserAndUploadsComeFromTheFileDialog) {
    presenter->show();
    ASSERT_TRUE(uitesting::pumpUntil([&] { return delegate->has("m1"); }, 30000));
    const QUrl chatAddress = presenter->viewController()->page()->url();

    runInPage("document.getElementById('help').click();");
    ASSERT_TRUE(uitesting::pumpUntil([&] { return openedLinks.size() == 1; }, 10000));
    runInPage("document.getElementById('local').click(); document.getElementById('blank').click();");
    ASSERT_TRUE(uitesting::pumpUntil([&] { return openedLinks.size() == 2; }, 10000));
    uitesting::pump(300);
    EXPECT_EQ(openedLinks, (std::vector<std::string>{"http://127.0.0.1:9/docs", "http://127.0.0.1:9/new"}))
        << "a file address is not handed to the desktop";
    EXPECT_EQ(presenter->viewController()->page()->url(), chatAddress) << "the page stays where it was";

    // A click on the page's file field opens our chooser; the page gets the chosen file.
    QFile upload(QString::fromStdString((home.path() / "notes.txt").string()));
    ASSERT_TRUE(upload.open(QIODevice::WriteOnly));
    upload.write("hello");
    upload.close();
    chosenFile = upload.fileName();
    QWidget* surface = presenter->viewController()->webView()->focusProxy();
    ASSERT_NE(surface, nullptr);
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(60, 560));
    EXPECT_TRUE(uitesting::pumpUntil([&] { return delegate->has("file:notes.txt"); }, 10000));
}

TEST_F(LiveChatWindowTest, FailuresCoverThePageInRed) {
    int closedPort = 0;
    {
        testsupport::LoopbackHttpService gone;
        closedPort = gone.port();
    }
    struct Row {
        const char* what;
        std::optional<int> pagePort;  // none: the configuration names no chat address
        std::string message;          // empty: any
    };
    const std::vector<Row> rows{
        {"no chat address in the configuration", std::nullopt, "Error: The chat configuration is not valid"},
        {"the chat page does not answer", closedPort, ""},
    };
    for (const auto& row : rows) {
        if (row.pagePort) {
            serveTemplate(*row.pagePort);
        } else {
            configuration.respond("GET", "/app/mobile/urls.json", testsupport::ScriptedResponse::json(200, "{}"));
        }
        auto urlProvider = std::make_shared<LiveChatURLProvider>(
            std::make_shared<FixedConfig>(), std::make_shared<platform::HttpSession>(), configuration.url("/app/mobile/urls.json"));
        auto [failingChat, failingPresenter] = LiveChatWindowPresenter::makeLiveChat(urlProvider, counter);
        failingPresenter->show();
        auto& failingCover = *failingPresenter->viewController()->loadingView();
        EXPECT_EQ(failingCover.state().kind, LiveChatLoadingState::Kind::loading) << row.what;
        ASSERT_TRUE(uitesting::pumpUntil(
            [&] { return failingCover.state().kind == LiveChatLoadingState::Kind::error; }, 30000))
            << row.what;
        if (!row.message.empty()) {
            EXPECT_EQ(failingCover.state().message, row.message) << row.what;
        }
        EXPECT_TRUE(failingCover.isVisible()) << row.what;
        EXPECT_TRUE(uitesting::near(uitesting::render(failingCover).pixelColor(5, 5), QColor(255, 59, 48)))
            << row.what;
        failingPresenter->closeChatWindow();
    }
}

} // namespace
} // namespace velmora::testing
