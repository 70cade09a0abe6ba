// The support chat window for the gallery: loading, failed, and showing a chat page (a page
// of our own, given as text: the gallery fetches nothing).

#include "UI/Screens/LiveChat/LiveChatViewController.h"
#include "UI/Screens/LiveChat/LiveChatWindowController.h"

#include "GallerySupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QWebEngineView>

#include <cstdio>
#include <unistd.h>

// The web engine's own prebuilt code frees some objects through a base of another size than
// the one allocated; AddressSanitizer reports that as a mismatch in code that is not ours.
// Only this check is off, and only in the gallery and the chat window's tests.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

namespace velmora {

namespace {

const char* galleryChatPage = R"(<!doctype html><html><head><meta charset="utf-8"><style>
body { margin: 0; font-family: sans-serif; background: #f5f7fb; color: #1d2733; }
header { background: #2f6fed; color: #fff; padding: 16px 20px; font-size: 18px; }
.msg { margin: 14px 20px; padding: 10px 14px; background: #fff; border-radius: 12px; box-shadow: 0 1px 2px #0003; }
.mine { background: #dfe9ff; margin-left: 80px; }
footer { position: absolute; bottom: 0; left: 0; right: 0; padding: 14px 20px; background: #fff; color: #8a94a3; }
</style></head><body><header>Velmora support</header>
<div class="msg"><b>Agent Ada</b><br>Hello! How can we help you today?</div>
<div class="msg mine">The VPN will not connect from the hotel network.</div>
<div class="msg"><b>Agent Ada</b><br>Let's look at it together. Which gateway did you choose?</div>
<footer>Write a message…</footer>
<script>window.webkit.messageHandlers.iosMobileWidget.postMessage({messageType: 'newMessage', id: 'g1',
text: 'Hello', timestamp: '1700000000', author: {name: 'Agent Ada'}});</script></body></html>)";

bool shot(LiveChatWindowController& window, const QDir& out, const QString& name) {
    window.show();
    gallery::pump(200);
    bool ok = gallery::writePNG(window.grab().toImage(), out, name);
    window.close();
    return ok;
}

} // namespace

void prepareLiveChatScenes() {
    // The engine stays off the network, and Chromium's sandbox, which refuses to run as root,
    // is left out when the gallery runs as root (it shows only its own page).
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-background-networking --disable-component-update --no-pings --disable-gpu");
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

bool liveChatScenes(const QDir& out) {
    bool ok = true;
    {
        // Without an address provider the cover keeps loading.
        LiveChatWindowController window(new LiveChatViewController(nullptr, std::make_shared<LiveChatWebBridge>()));
        ok = shot(window, out, "livechat-loading") && ok;
    }
    {
        LiveChatWindowController window(new LiveChatViewController(nullptr, std::make_shared<LiveChatWebBridge>()));
        window.contentViewController()->loadingView()->setState(LiveChatLoadingState::error("Error: offline"));
        ok = shot(window, out, "livechat-error") && ok;
    }
    {
        auto bridge = std::make_shared<LiveChatWebBridge>();
        LiveChatWindowController window(new LiveChatViewController(nullptr, bridge));
        auto* content = window.contentViewController();
        content->webView()->setHtml(QString::fromUtf8(galleryChatPage), QUrl("https://chat.invalid/"));
        window.show();
        QElapsedTimer waited;
        waited.start();
        while ((content->loadingView()->isVisible() || !bridge->isWebAppActive()) && waited.elapsed() < 20000) {
            gallery::pump(50);
        }
        if (!bridge->isWebAppActive()) std::fprintf(stderr, "livechat-page: the page's message did not arrive\n");
        ok = shot(window, out, "livechat-page") && bridge->isWebAppActive() && ok;
    }
    return ok;
}

} // namespace velmora
