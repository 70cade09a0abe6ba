#pragma once

#include "Core/Logger/LineLogger.h"
#include "UI/Screens/LiveChat/LiveChatWebPage.h"
#include "UI/Screens/LiveChat/LoadingView.h"
#include "UI/Screens/LiveChat/Logic/LiveChatURLProvider.h"
#include "UI/Screens/LiveChat/Logic/LiveChatWebBridge.h"

#include <QWidget>

#include <memory>

class QWebChannel;
class QWebEngineLoadingInfo;
class QWebEngineProfile;
class QWebEngineView;

namespace velmora {

class LiveChatPageScriptHost;
class LiveChatScriptMessageHandler;

class LiveChatViewControllerDelegate {
public:
    virtual ~LiveChatViewControllerDelegate() = default;
    // A link the member activated in the chat page.
    virtual void handleLink(const QUrl& url) = 0;
};

// The chat window's content: the chat page in a web view, with the loading cover on top.
// The page gets the chat script at document creation (main frame only), its messages to
// "iosMobileWidget" go to the bridge, and the bridge's scripts run in it. The page lives in
// a private, in-memory profile: nothing of it is written to disk.
class LiveChatViewController : public QWidget {
public:
    static constexpr int width = 450;
    static constexpr int height = 600;
    static constexpr const char* scriptResource = ":/velmora/livechat/LiveChatWidget.js";
    static constexpr const char* scriptErrorPrefix = "[LiveChatViewController] Exception while injecting LiveChatWidget.js script: ";

    LiveChatViewController(std::shared_ptr<LiveChatURLProvider> urlProvider, std::shared_ptr<LiveChatWebBridge> webBridge,
                           QWidget* parent = nullptr, const QString& scriptPath = scriptResource,
                           std::shared_ptr<LineLogger> logger = LineLogger::shared());
    ~LiveChatViewController() override;

    std::weak_ptr<LiveChatViewControllerDelegate> delegate;

    QWebEngineView* webView() const { return webView_; }
    LiveChatWebPage* page() const { return page_; }
    LoadingView* loadingView() const { return loadingView_; }

    // Covers the page and asks for the chat address; the page loads once it comes.
    void load();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void injectChatScript(const QString& scriptPath);
    void loadingChanged(const QWebEngineLoadingInfo& info);

    std::shared_ptr<LiveChatURLProvider> urlProvider_;
    std::shared_ptr<LiveChatWebBridge> webBridge_;
    std::shared_ptr<LineLogger> logger_;
    QWebEngineProfile* profile_;
    LiveChatWebPage* page_;
    QWebEngineView* webView_;
    LoadingView* loadingView_;
    QWebChannel* channel_;
    LiveChatScriptMessageHandler* messageHandler_;
    std::shared_ptr<LiveChatPageScriptHost> scriptHost_;
};

} // namespace velmora
