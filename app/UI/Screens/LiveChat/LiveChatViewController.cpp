/*
 * Builds the chat widget and drives its loading cover. The constructor wires the page, channel,
 * chat script and bridge first, because its last step, load(), asks the provider for the address.
 * The answer is taken to the main queue, where it either starts the page or puts an error on the
 * cover. After that the engine's load signals pass through loadingChanged(), and the page policy
 * decides what becomes of the cover.
 */
#include "UI/Screens/LiveChat/LiveChatViewController.h"

#include "UI/Screens/LiveChat/LiveChatPageScriptHost.h"
#include "UI/Screens/LiveChat/LiveChatScriptMessageHandler.h"
#include "UI/Screens/LiveChat/Logic/LiveChatPagePolicy.h"

#include "platform/concurrency/DispatchQueue.h"

#include <QFile>
#include <QGridLayout>
#include <QPointer>
#include <QStringDecoder>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

namespace velmora {

namespace {

// Domains without a case of their own fall to other: a failed DNS lookup, for example, reaches the
// policy as Domain::other, still with the engine's code and text.
LiveChatPagePolicy::LoadEnd::Domain domainOf(QWebEngineLoadingInfo::ErrorDomain domain) {
    using Domain = LiveChatPagePolicy::LoadEnd::Domain;
    switch (domain) {
    case QWebEngineLoadingInfo::NoErrorDomain:
        return Domain::none;
    case QWebEngineLoadingInfo::ConnectionErrorDomain:
        return Domain::connection;
    case QWebEngineLoadingInfo::CertificateErrorDomain:
        return Domain::certificate;
    case QWebEngineLoadingInfo::HttpErrorDomain:
        return Domain::http;
    case QWebEngineLoadingInfo::HttpStatusCodeDomain:
        return Domain::httpStatusCode;
    default:
        return Domain::other;
    }
}

} // namespace

// The provider and the bridge may be null, and are checked before use; the logger must not be.
LiveChatViewController::LiveChatViewController(std::shared_ptr<LiveChatURLProvider> urlProvider,
                                               std::shared_ptr<LiveChatWebBridge> webBridge, QWidget* parent,
                                               const QString& scriptPath, std::shared_ptr<LineLogger> logger)
    : QWidget(parent),
      urlProvider_(std::move(urlProvider)),
      webBridge_(std::move(webBridge)),
      logger_(std::move(logger)),
      profile_(new QWebEngineProfile(this)),
      page_(new LiveChatWebPage(profile_, this)),
      webView_(new QWebEngineView(this)),
      loadingView_(new LoadingView(this)),
      channel_(new QWebChannel(this)),
      messageHandler_(nullptr),
      scriptHost_(std::make_shared<LiveChatPageScriptHost>(page_)) {
    setFixedSize(width, height);

    // The page's messages: only dictionaries reach the bridge.
    std::weak_ptr<LiveChatWebBridge> bridge = webBridge_;
    // The callback holds the bridge weakly, so the handler adds no owner to it, and text the
    // policy cannot turn into a message body is dropped.
    messageHandler_ = new LiveChatScriptMessageHandler(
        [bridge](const std::string& jsonText) {
            auto body = LiveChatPagePolicy::messageBody(jsonText);
            if (!body) return;
            if (auto target = bridge.lock()) target->handleMessage(*body);
        },
        this);
    channel_->registerObject(LiveChatScriptMessageHandler::name, messageHandler_);
    page_->setWebChannel(channel_, QWebEngineScript::MainWorld);
    // Must come before load(): a document-creation script reaches only documents created after it
    // was added to the page.
    injectChatScript(scriptPath);

    // This is a plain callback, not a connection that Qt cuts when the receiver dies, so it checks
    // for the controller itself.
    QPointer<LiveChatViewController> self(this);
    page_->onLinkActivated = [self](const QUrl& url) {
        if (!self) return;
        if (auto target = self->delegate.lock()) target->handleLink(url);
    };
    connect(page_, &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo& info) { loadingChanged(info); });
    webView_->setPage(page_);

    if (webBridge_) webBridge_->webView = scriptHost_;
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Both widgets share one grid cell, so the cover lies over the whole web view once raised.
    layout->addWidget(webView_, 0, 0);
    layout->addWidget(loadingView_, 0, 0);
    loadingView_->raise();
    load();
}

LiveChatViewController::~LiveChatViewController() {
    // The page goes before its profile (the engine requires it), and the view before the page.
    delete webView_;
    // Left to Qt, children are deleted in the order they were added, and the profile was added
    // before the page.
    delete page_;
}

// A missing file is passed over silently, an unreadable or undecodable one is logged; either way
// the page still loads, without the script.
void LiveChatViewController::injectChatScript(const QString& scriptPath) {
    QFile file(scriptPath);
    if (!file.exists()) return;
    if (!file.open(QIODevice::ReadOnly)) {
        logger_->error(scriptErrorPrefix + file.errorString().toStdString());
        return;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    // Decoding happens in the conversion to QString, so hasError() means something only after this
    // line; with auto here nothing would be decoded yet.
    QString source = decoder.decode(file.readAll());
    if (decoder.hasError()) {
        logger_->error(std::string(scriptErrorPrefix) + "The file is not valid UTF-8.");
        return;
    }
    // The chat script speaks to the application over the web channel, whose client comes first.
    QFile channelClient(":/qtwebchannel/qwebchannel.js");
    if (channelClient.open(QIODevice::ReadOnly)) source = QString::fromUtf8(channelClient.readAll()) + "\n" + source;

    QWebEngineScript script;
    script.setName("LiveChatWidget");
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    // The same world the channel was set for; in another one the script would not find the
    // channel's transport.
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    page_->scripts().insert(script);
}

// Without a provider the cover stays in its loading state.
void LiveChatViewController::load() {
    loadingView_->setState(LiveChatLoadingState::loading());
    if (!urlProvider_) return;
    QPointer<LiveChatViewController> self(this);
    urlProvider_->fetch(std::nullopt, [self](LiveChatURLProvider::Result result) {
        // Qt allows widgets to be touched only on the GUI thread, and the controller may be gone
        // by the time this runs, hence the check inside.
        platform::DispatchQueue::main()->async([self, result = std::move(result)] {
            if (!self) return;
            if (result.url) {
                // This only starts the navigation; the cover stays up until loadingChanged() gets
                // an outcome that changes it.
                self->webView_->load(QUrl(QString::fromStdString(*result.url)));
            } else {
                self->loadingView_->setState(
                    LiveChatLoadingState::error(LiveChatPagePolicy::addressFailureMessage(result.error)));
            }
        });
    });
}

void LiveChatViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Sent at each show, so also when a hidden window comes back.
    if (webBridge_) webBridge_->send(LiveChatWebBridge::blurScript);
}

void LiveChatViewController::loadingChanged(const QWebEngineLoadingInfo& info) {
    LiveChatPagePolicy::LoadEnd end;
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        // A navigation that starts later does not bring the cover back; only load() sets the
        // loading state.
        return;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        end.status = LiveChatPagePolicy::LoadEnd::Status::succeeded;
        break;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        end.status = LiveChatPagePolicy::LoadEnd::Status::stopped;
        break;
    case QWebEngineLoadingInfo::LoadFailedStatus:
        end.status = LiveChatPagePolicy::LoadEnd::Status::failed;
        break;
    }
    end.domain = domainOf(info.errorDomain());
    end.code = info.errorCode();
    end.description = info.errorString().toStdString();
    end.errorPage = info.isErrorPage();
    auto outcome = LiveChatPagePolicy::loadOutcome(end);
    using Action = LiveChatPagePolicy::LoadOutcome::Action;
    switch (outcome.action) {
    case Action::keepOverlay:
        break;
    case Action::hideOverlay:
        loadingView_->setState(LiveChatLoadingState::hidden());
        break;
    case Action::showError:
        loadingView_->setState(LiveChatLoadingState::error(outcome.text));
        break;
    case Action::logFailure:
        // The cover keeps the state it had.
        logger_->info(outcome.text);
        break;
    }
}

} // namespace velmora
